#pragma once
// The start-at-login preference as the page sees it. Starting at login is only recorded,
// never carried out, so the status always says "not supported, not enabled" and gives
// the reason.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view kAutostartUnsupportedReason =
    "Starting at login needs the desktop shell's autostart support, which a later version of "
    "CorbelWick will add.";
inline constexpr std::string_view kAutostartSavedReason =
    "Autostart preference was saved, but OS registration is not active yet.";

// The answer of "get_autostart" and "set_autostart".
struct AutostartStatus {
    bool enabled = false;
    bool requested = false;  // the stored (or just stored) preference
    bool supported = false;
    std::optional<std::string> reason;
    bool operator==(AutostartStatus const&) const = default;
};

// {"enabled":…,"requested":…,"supported":…,"reason":…} in that order, no reason as null.
nlohmann::ordered_json to_json(AutostartStatus const& status);

}  // namespace corbelwick::shell
