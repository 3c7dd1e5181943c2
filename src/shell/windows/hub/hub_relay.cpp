#include "shell/windows/hub/hub_relay.hpp"

#include "common/json.hpp"
#include "shell/windows/hub/hub_access.hpp"

#include <algorithm>
#include <array>

namespace corbelwick::hub_window {

namespace {

constexpr std::array<std::string_view, 7> kFromHub = {"dock",    "view",           "ready",
                                                      "applied", "command",        "barrier-result",
                                                      "local-file-request"};
constexpr std::array<std::string_view, 6> kFromMain = {"result",       "barrier",      "snapshot",
                                                       "dock-applied", "disconnected", "local-file-result"};

template <std::size_t N>
bool contains(std::array<std::string_view, N> const& kinds, std::string_view kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

Error denied() { return Error(std::string(kMessageDenied)); }

}  // namespace

bool accepts_kind(std::string_view sender, std::string_view kind) {
    if (sender == kHubLabel) return contains(kFromHub, kind);
    if (sender == "main") return contains(kFromMain, kind);
    return false;
}

Result<nlohmann::ordered_json> relayable(std::string_view sender, nlohmann::ordered_json const& message) {
    if (!message.is_object()) return denied();
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string() || !accepts_kind(sender, kind->get_ref<std::string const&>()))
        return denied();
    auto text = write_canonical_json(message);
    if (text.size() > kMaxMessageBytes) return denied();
    // Read back from the measured text so the page gets exactly what was measured, keys
    // sorted; a message nested deeper than any reader here accepts is not relayed.
    auto sorted = parse_json_ordered(text, JsonReadOptions{});
    if (!sorted) return denied();
    return std::move(sorted).value();
}

Result<void> hub_window_send(shell::App const& app, shell::Caller const& caller,
                             nlohmann::ordered_json const& message) {
    auto payload = TRY(relayable(caller.label, message));
    std::string peer = caller.label == "main" ? std::string(kHubLabel) : "main";
    if (!app.desktop.windows.find_window(peer)) return Error(std::string(kPeerNotFound));
    return app.desktop.bridge.emit_to(peer, std::string(kHubEvent), payload);
}

}  // namespace corbelwick::hub_window
