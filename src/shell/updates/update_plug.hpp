#pragma once
// Plugs the update service into the shell: its place in the start-up, the tray's update
// item, the program's end and the nine page commands. The updater knows nothing of
// windows, origins or dialogs; ShellSurroundings hands it those.

#include "shell/core/dispatcher.hpp"
#include "shell/core/extensions.hpp"
#include "shell/updates/shell_surroundings.hpp"

#include <functional>
#include <string>
#include <vector>

namespace corbelwick::shell {

// The program's update threads and timers (App::runtime).
UpdateTasks runtime_update_tasks(App const& app);

struct UpdatePlugOptions {
    // Ends the program by the Quit road and then runs `start_new` (the updated program's
    // start), once the single-instance guard has been let go.
    std::function<void(std::function<void()> start_new)> quit_then;
    // What the updated program is started with (arguments_without_links).
    std::vector<std::string> arguments;
    // Where the update flows of the program `app` run.
    std::function<UpdateTasks(App const& app)> tasks = runtime_update_tasks;
};

// Fills the program's update seams: the service built with the program (the Linux
// package, the compiled-in update origin and key, the program's update threads), whose
// start in the setup removes what an install cut short left, reads the preferences in
// the configuration directory (failing only when that directory is unknown) and plans
// the background checks; the tray's update item
// starts the updater's own flow as a task nothing waits for; the end of the program stops
// the service, so its flows on the update threads finish. The commands are registered
// apart, on the program's dispatcher (register_update_commands).
void plug_updates(ShellExtensions& extensions, UpdatePlugOptions options);

// Registers check_for_updates, download_update, install_update, cancel_update_download,
// cancel_update_install, acknowledge_update_save, set_update_preferences, snooze_update
// and get_update_state. Each needs the service in the shared state.
void register_update_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
