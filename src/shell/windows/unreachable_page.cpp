#include "shell/windows/unreachable_page.hpp"

#include "manifest/embedded.hpp"
#include "shell/access/web_url.hpp"
#include "shell/windows/main_window.hpp"

#include <map>

namespace corbelwick::shell {

namespace {

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The template with each "@NAME@" replaced by its text, escaped; in one pass, so that no
// text put in is read as a placeholder itself.
std::string render(std::string_view page, std::map<std::string_view, std::string> const& texts) {
    std::string out;
    std::size_t at = 0;
    while (at < page.size()) {
        auto open = page.find('@', at);
        auto close = open == std::string_view::npos ? open : page.find('@', open + 1);
        if (close == std::string_view::npos) break;
        auto found = texts.find(page.substr(open + 1, close - open - 1));
        if (found == texts.end()) {
            out += page.substr(at, close - at);
            at = close;
            continue;
        }
        out += page.substr(at, open - at);
        out += escape_html(found->second);
        at = close + 1;
    }
    out += page.substr(at);
    return out;
}

}  // namespace

std::string unreachable_reason(platform::LoadFailureKind kind, std::string_view host) {
    using platform::LoadFailureKind;
    std::string name(host);
    switch (kind) {
    case LoadFailureKind::name_not_resolved:
        return "The address of " + name +
               " could not be found. This computer may not be connected to a network yet, or its name service "
               "does not answer.";
    case LoadFailureKind::connection_refused:
        return name + " refused the connection: the service is not answering there right now.";
    case LoadFailureKind::unreachable:
        return "There is no way to " + name + " from this computer's network right now.";
    case LoadFailureKind::timed_out:
        return name + " did not answer in time.";
    case LoadFailureKind::other: break;
    }
    return "The connection to " + name + " failed.";
}

std::optional<platform::OwnPage> unreachable_page(App const& app, platform::LoadFailure const& failure) {
    auto chat = resolve_app_url(app.environment, kChatPath);
    if (!chat) return std::nullopt;
    auto page = render(manifest::embedded::unreachable_page,
                       {{"HEADING", std::string(kUnreachableHeading)},
                        {"REASON", unreachable_reason(failure.kind, failure.target.host())},
                        {"DETAIL", failure.detail},
                        {"RECOVERY", std::string(kUnreachableRecovery)},
                        {"RETRY_URL", chat->href()},
                        {"RETRY", std::string(kUnreachableRetry)}});
    return platform::OwnPage{std::move(page), *chat};
}

}  // namespace corbelwick::shell
