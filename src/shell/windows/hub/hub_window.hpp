#pragma once
// The hub window, labelled "hub": the service's page "/dashboard/hub-window" beside the
// main window. The main page opens, focuses and closes it; the hub page shows itself,
// closes itself ("close", "docked") and brings the main window forward. The shell places
// a new hub beside the main window on the main window's monitor, keeps its width across
// runs in "hub-window.json", and tells the main page (event "corbelwick:hub") when the
// hub was closed and when it was destroyed.
//
// Everything here runs on the main thread, which owns the windows; there is no state of
// its own: the window labelled "hub" is the state.

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "shell/core/app.hpp"
#include "shell/access/caller.hpp"

#include <string>
#include <string_view>

namespace corbelwick::shell {
class Dispatcher;
}

namespace corbelwick::hub_window {

inline constexpr std::string_view kWindowNotFound = "HUB_WINDOW_NOT_FOUND";
inline constexpr std::string_view kNoMonitor = "No monitor is available for Hub";
inline constexpr std::string_view kHubTitle = "Hub \u00B7 CorbelWick";

// Points.
inline constexpr double kDefaultWidth = 560;
inline constexpr double kLeastWidth = 420;
inline constexpr double kMinHeight = 480;
inline constexpr double kHeightMargin = 40;
inline constexpr double kGap = 12;

// Performs one action the command table let the calling window ask for:
//   "open" (show, unminimise and focus the hub, or create and place a new one), "focus"
//   (as "open" but "HUB_WINDOW_NOT_FOUND" without a hub), "abort", "logout" (ends the
//   file preview first), "docked", "close" (all four close the hub), "show" (the calling
//   window itself), "main" (focuses the main window).
Result<void> hub_window_action(shell::App const& app, shell::Caller const& caller, std::string const& action);

// Creates the hub, hidden, sized from the saved width and the main window's height, and
// places it beside the main window. A hub that cannot be placed is destroyed again.
Result<void> create_hub(shell::App const& app);

// Saves the hub's geometry (best effort), tells the main page {"kind": "closed",
// "reason": reason}, then destroys the hub. Nothing happens without a hub. When the
// notice cannot be sent the hub stays open.
Result<void> close_hub(shell::App const& app, std::string const& reason);

// The hub's navigation rule: exactly the hub page of the hub URL's origin.
bool allows_navigation(Url const& target, Url const& hub_url);

// "hub_window_action" and "hub_window_send".
void register_hub_commands(shell::Dispatcher& dispatcher);

}  // namespace corbelwick::hub_window
