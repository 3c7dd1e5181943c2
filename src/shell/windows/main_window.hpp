#pragma once
// The main window, labelled "main": the service's web application, kept on the
// dashboard ("/dashboard" and below) and sign-in ("/auth" and below) pages of the
// trusted origin. Links to other web origins go to the default browser; links of the
// program's scheme become deep links; the program never opens a second web view.
//
// Everything here runs on the main thread (the window handlers and the synchronous
// commands), except focus_main_window, which uses only window operations and may be
// called from any thread.

#include "common/url/url.hpp"
#include "platform/window.hpp"
#include "shell/core/app.hpp"

#include <string>
#include <string_view>

namespace corbelwick::shell {

class Dispatcher;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kChatPath = "/dashboard/chat";
inline constexpr std::string_view kMainWindowNotFound = "Main window was not found";
inline constexpr std::string_view kOnlyHttpText = "Only http and https URLs can be opened externally.";
inline constexpr std::string_view kOnlyOwnUrlsText = "Only CorbelWick URLs can be opened externally.";

// The configured entry labelled "main" (else the first), copied whole with its URL
// replaced by the trusted chat page, with the title-bar and bridge scripts and both
// handlers. Fails with the web URL's text or the window system's.
Result<void> create_main_window(App const& app);

// The decisions of the main window's handlers, for the URL the page asked for.
platform::NavigationVerdict decide_main_navigation(App const& app, Url const& target);
bool decide_new_window(App const& app, Url const& target);

// Brings the window back to the chat page.
Result<void> navigate_main_window(App const& app);
// Shows, unminimizes and focuses the window; a page of the trusted origin outside the
// dashboard and sign-in pages is first brought back to the chat page.
Result<void> focus_main_window(App const& app);

// "show_main_window", "open_external_url".
void register_main_window_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
