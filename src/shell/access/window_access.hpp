#pragma once
// The check every native command of the dashboard makes of its caller before it acts.

#include "common/environment.hpp"
#include "common/result.hpp"
#include "platform/window.hpp"
#include "shell/access/caller.hpp"

#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view DESKTOP_ACCESS_DENIED = "DESKTOP_ACCESS_DENIED";

// The refusal of a caller the check below does not let through.
inline Error desktop_access_denied() {
    return Error::coded(DESKTOP_ACCESS_DENIED, "Use the configured CorbelWick page in the main PC window.");
}

// Succeeds when the caller is the window "main" showing a dashboard page (or, unless
// dashboard_only, a sign-in page) of the trusted origin, with no user name or password
// in its URL. Checks the page the call came from (the shell's record at the time of the
// call), not whatever the window shows by now.
Result<void> authorize_desktop_window(Environment const& environment, Caller const& caller,
                                      bool dashboard_only);

// The same check of a window outside any call (the updater before its events): reads the
// window's current URL; a failure to read it answers the shell's text.
Result<void> authorize_desktop_window(Environment const& environment,
                                      platform::Window const& window, bool dashboard_only);

}  // namespace corbelwick::shell
