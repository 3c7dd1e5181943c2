#include "shell/access/native_access.hpp"

namespace corbelwick::native_access {

bool same_trusted_origin(Url const& url, Url const& trusted) {
    if (url.has_credentials()) return false;
    return url.origin().same_origin(trusted.origin());
}

bool path_is_under(std::string_view path, std::string_view root) {
    return path == root || (path.starts_with(root) && path.substr(root.size()).starts_with('/'));
}

bool is_allowed_caller(std::string_view window_label, Url const& url, Url const& trusted,
                       bool dashboard_only) {
    if (window_label != "main" || !same_trusted_origin(url, trusted)) return false;
    auto path = url.pathname();
    return path_is_under(path, "/dashboard") || (!dashboard_only && path_is_under(path, "/auth"));
}

bool is_allowed_auth_url(Url const& url, Url const& trusted) {
    return same_trusted_origin(url, trusted) && path_is_under(url.pathname(), "/auth");
}

shell::Capability web_capability(Url const& trusted) {
    return {std::string(kWebCapability),
            {"main"},
            {},
            false,
            {trusted.origin().serialize()},
            {"core:default",
             "allow-get-update-state",
             "allow-check-for-updates",
             "allow-download-update",
             "allow-install-update",
             "allow-cancel-update-download",
             "allow-cancel-update-install",
             "allow-acknowledge-update-save",
             "allow-set-update-preferences",
             "allow-snooze-update",
             "allow-desktop-info",
             "allow-desktop-titlebar-action",
             "allow-show-main-window",
             "allow-get-autostart",
             "allow-set-autostart",
             "allow-open-external-url",
             "allow-local-host-status",
             "allow-authenticate-local-host",
             "allow-choose-local-folder",
             "allow-disconnect-local-host",
             "allow-choose-working-directory",
             "allow-enable-local-host",
             "allow-hub-window-action",
             "allow-hub-window-send"}};
}

shell::Capability hub_capability(Url const& trusted) {
    return {std::string(kHubCapability),
            {"hub"},
            {},
            false,
            {trusted.origin().serialize()},
            {"core:event:allow-listen", "core:event:allow-unlisten", "allow-desktop-info",
             "allow-open-external-url", "allow-hub-window-action", "allow-hub-window-send"}};
}

}  // namespace corbelwick::native_access
