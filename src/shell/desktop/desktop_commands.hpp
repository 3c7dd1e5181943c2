#pragma once
// The page's commands about the desktop itself: the start-at-login preference (recorded,
// never carried out: both commands report it as not supported) and what desktop the
// page runs in.

#include "shell/desktop/autostart.hpp"
#include "shell/desktop/desktop_info.hpp"

namespace corbelwick::shell {

class Dispatcher;

// "get_autostart", "set_autostart", "desktop_info".
void register_desktop_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
