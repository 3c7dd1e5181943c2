#pragma once
// Plugs the update service into the shell: its place in the start-up, the tray's update
// item and the nine page commands. The updater knows nothing of windows, origins or
// dialogs; this is where the shell hands it those as narrow calls.

#include "common/result.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/extensions.hpp"
#include "updater/service/service.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace corbelwick::shell {

using TaskSpawn = std::function<void(std::function<void()> task)>;

struct UpdatePlugOptions {
    // Ends the program by the Quit road and then runs `start_new` (the updated program's
    // start), once the single-instance guard has been let go.
    std::function<void(std::function<void()> start_new)> quit_then;
    // This process's arguments without the program name, for the updated program.
    std::vector<std::string> arguments;
    // The asynchronous runtime; none: a detached thread per task.
    TaskSpawn spawn;
    // A timer that holds no thread while it waits, for the background checks; none:
    // they sleep on a spawned thread.
    std::function<void(std::chrono::nanoseconds delay, std::function<void()> task)> schedule;
};

// The update service's view of the shell: the main window's check and page, events,
// dialogs and the local host's admission gate.
updater::service::Surroundings update_surroundings(App const& app, TaskSpawn spawn);

// updater::service::setup with the program's own wiring (the Linux package, the
// compiled-in update origin and key, the configuration directory). Fails only when the
// configuration directory is unknown.
Result<void> start_update_service(App const& app, UpdatePlugOptions options);

// The tray's "update" item: the updater's own flow as a task; nothing waits for it.
void start_update_menu(App const& app, TaskSpawn const& spawn);

// The end of the program: the service's background checks end and its waits are cut
// short, so the flows on the update threads finish.
void stop_update_service(App const& app);

// Fills the program's update seams: its start-up step runs start_update_service, the
// tray's update item starts the updater's flow, and the end stops the service. The commands are registered apart, on the
// program's dispatcher (register_update_commands).
void plug_updates(ShellExtensions& extensions, UpdatePlugOptions options);

// Registers check_for_updates, download_update, install_update, cancel_update_download,
// cancel_update_install, acknowledge_update_save, set_update_preferences, snooze_update
// and get_update_state. Each needs the service in the shared state.
void register_update_commands(Dispatcher& dispatcher);

}  // namespace corbelwick::shell
