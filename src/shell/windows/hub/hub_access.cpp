#include "shell/windows/hub/hub_access.hpp"

#include "shell/access/native_access.hpp"
#include "shell/access/web_url.hpp"

namespace corbelwick::hub_window {

bool same_app_origin(Url const& candidate, Url const& trusted) {
    if (candidate.scheme() != trusted.scheme()) return false;
    if (candidate.has_host() != trusted.has_host()) return false;
    if (candidate.has_host() && candidate.hostname() != trusted.hostname()) return false;
    if (candidate.port_or_default() != trusted.port_or_default()) return false;
    return !candidate.has_credentials();
}

Result<void> authorize(shell::App const& app, shell::Caller const& caller) {
    auto trusted = TRY(shell::resolve_app_url(app.environment, kHubPath));
    auto const& url = caller.page_url;
    if (same_app_origin(url, trusted)) {
        auto path = url.pathname();
        if (caller.label == kHubLabel && path == kHubPath) return {};
        if (caller.label == "main" && native_access::path_is_under(path, "/dashboard")) return {};
    }
    return Error(std::string(kHubAccessDenied));
}

}  // namespace corbelwick::hub_window
