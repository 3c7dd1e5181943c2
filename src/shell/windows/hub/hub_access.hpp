#pragma once
// Who may use the hub's commands (and open a file preview): the main window on a
// dashboard page, or the hub window on its own page, both of the trusted origin.
//
// Pure apart from reading the environment; callable from any thread.

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "shell/core/app.hpp"
#include "shell/access/caller.hpp"

#include <string_view>

namespace corbelwick::hub_window {

inline constexpr std::string_view kHubLabel = "hub";
inline constexpr std::string_view kHubPath = "/dashboard/hub-window";
inline constexpr std::string_view kHubAccessDenied = "HUB_ACCESS_DENIED";

// Same scheme, the same host (or both none), the same port (written or the scheme's
// default), and no user name or password in `candidate`. The trusted URL's own
// credentials are not looked at.
bool same_app_origin(Url const& candidate, Url const& trusted);

// Admits the window "hub" at exactly the hub page, or the window "main" at "/dashboard"
// or below, judged on the page the call came from. Query and fragment are not looked
// at. Answers "HUB_ACCESS_DENIED", or the web URL's error text.
Result<void> authorize(shell::App const& app, shell::Caller const& caller);

}  // namespace corbelwick::hub_window
