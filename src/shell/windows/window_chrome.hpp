#pragma once
// The main window's title bar as the page draws it: the page asks to move the window
// (a drag that follows the mouse) or to maximize and restore it.
//
// Runs on the main thread (a synchronous command).

#include "common/result.hpp"
#include "shell/core/argument_values.hpp"

#include <optional>
#include <string_view>

namespace corbelwick::shell {
struct Caller;
class Dispatcher;
}  // namespace corbelwick::shell

namespace corbelwick::window_chrome {

// "desktop_titlebar_action" for the calling window: nothing in full screen; otherwise unmaximizes a maximized window, maximizes any
// other, or starts a drag. Fails with the window's error text.
Result<void> desktop_titlebar_action(shell::Caller const& caller, TitlebarAction action);

// "desktop_titlebar_action".
void register_window_chrome_commands(shell::Dispatcher& dispatcher);

}  // namespace corbelwick::window_chrome
