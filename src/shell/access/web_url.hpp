#pragma once
// The trusted web origin: the service's web origin, or the one named by
// NEXT_PUBLIC_WEB_BASE_URL. Every page the program shows comes from it.

#include "common/environment.hpp"
#include "common/result.hpp"
#include "common/url/url.hpp"

#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view kWebBaseVariable = "NEXT_PUBLIC_WEB_BASE_URL";
inline constexpr std::string_view kHttpsRequiredText =
    "Web URL requires HTTPS; localhost HTTP is development-only";

// The web URL for `path` (an absolute path such as "/dashboard/chat"). The base is the
// variable's value with surrounding white space removed when it is set (and valid
// UTF-8), else the built-in web origin; it must be https without a user name or
// password. Reads the environment on every call; nothing is cached.
Result<Url> resolve_app_url(Environment const& environment, std::string_view path);

// Whether the URL is on the trusted origin: same scheme, host and port (written or the
// scheme's default). Ignores user name and password: this is the navigation test of the
// main window, not a command check.
bool is_desktop_web_url(Environment const& environment, Url const& url);

}  // namespace corbelwick::shell
