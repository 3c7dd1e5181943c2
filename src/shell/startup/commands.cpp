#include "shell/startup/commands.hpp"

#include "shell/desktop/desktop_commands.hpp"
#include "shell/link/local_bridge_commands.hpp"
#include "shell/tray/tray.hpp"
#include "shell/updates/update_plug.hpp"
#include "shell/windows/hub/plug.hpp"
#include "shell/windows/main_window.hpp"
#include "shell/windows/window_chrome.hpp"

namespace corbelwick::shell {

void register_commands(Dispatcher& dispatcher, std::shared_ptr<local_bridge::LocalBridge const> bridge) {
    register_desktop_commands(dispatcher);
    register_main_window_commands(dispatcher);
    window_chrome::register_window_chrome_commands(dispatcher);
    register_tray_commands(dispatcher);
    hub_window::register_window_commands(dispatcher);
    register_local_bridge(dispatcher, std::move(bridge));
    register_update_commands(dispatcher);
}

}  // namespace corbelwick::shell
