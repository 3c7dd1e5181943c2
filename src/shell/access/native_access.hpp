#pragma once
// Which window and page may use a native command, and the run-time capabilities that
// open the service's pages to the shell's access control.

#include "common/url/url.hpp"
#include "manifest/acl/authority.hpp"

#include <string_view>

namespace corbelwick::native_access {

inline constexpr std::string_view kWebCapability = "configured-web-window";
inline constexpr std::string_view kHubCapability = "configured-hub-window";

// Same scheme, host and port (default port when none is written); false whenever `url`
// carries a user name or password. Opaque origins never match.
bool same_trusted_origin(Url const& url, Url const& trusted);

// The window is "main", the page is on the trusted origin, and its path is "/dashboard"
// or below it, or (unless dashboard_only) "/auth" or below it.
bool is_allowed_caller(std::string_view window_label, Url const& url, Url const& trusted,
                       bool dashboard_only);

// A sign-in page ("/auth" or below) of the trusted origin.
bool is_allowed_auth_url(Url const& url, Url const& trusted);

// True when `path` is `root` or begins with `root` + "/".
bool path_is_under(std::string_view path, std::string_view root);

// The run-time capability for the main window's pages on the trusted origin.
shell::Capability web_capability(Url const& trusted);
// The run-time capability for the hub window's pages on the trusted origin.
shell::Capability hub_capability(Url const& trusted);

}  // namespace corbelwick::native_access
