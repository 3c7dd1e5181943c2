#pragma once
// The tray icon "main" and its menu: open the main window, check for updates, quit.
// The Open and Quit labels follow the tray locale; everything here runs on the main
// thread.

#include "platform/tray.hpp"
#include "shell/core/app.hpp"
#include "shell/tray/tray_locale.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corbelwick::shell {

class Dispatcher;

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "CorbelWick";
inline constexpr std::string_view kOpenItem = "open";
inline constexpr std::string_view kUpdateItem = "update";
inline constexpr std::string_view kQuitItem = "quit";

// Builds the items (labels for `locale` taken exactly), the tray and registers TrayState.
Result<void> setup_tray(App const& app, std::string const& locale);

// A chosen menu item. "quit": the quit road (App::quit). Unknown ids do nothing.
void handle_tray_action(App const& app, std::string const& item_id);

// A pointer event on the icon: a left click on release, or a double click with any
// button, brings the main window forward.
void handle_tray_event(App const& app, platform::TrayEvent const& event);

// "sync_tray_locale".
void register_tray_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
