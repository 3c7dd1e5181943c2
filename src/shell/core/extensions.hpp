#pragma once
// What the windows and services built elsewhere plug into the shell core: the access
// checks of the hub and preview windows, ending the preview, their shared state, and the
// update service, its tray flow and its end. Each member has a safe default, so the core
// runs (and refuses what it cannot check) before they are plugged in.
//
// Filled in before the event loop runs and not changed afterwards; the functions are
// then called from the main thread, except the caller checks, which run wherever the
// command runs.

#include "common/result.hpp"
#include "shell/access/caller.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corbelwick::shell {

struct App;

// Judges a call from a window of one label; a refusal is answered as it stands.
using CallerCheck = std::function<Result<void>(App const& app, Caller const& caller)>;

// The update service as the program holds it, from the program's construction on.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    // The setup's step after the main window and the tray exist: reads the preferences,
    // keeps the service in the shared state, plans its first check. Fails only when the
    // configuration directory is unknown; a failed start may be tried again.
    virtual Result<void> start() = 0;
};

struct ShellExtensions {
    // Per window label ("hub", "preview"): the window's own check for the commands
    // that admit it. A label without one is judged like every other window, by the
    // main window's check, which refuses it.
    std::map<std::string, CallerCheck, std::less<>> caller_checks;

    // Ends the preview: destroys the window "preview" and, when `refocus`, brings its
    // opener forward. Default: destroys the window.
    std::function<void(App const& app, bool refocus)> clear_preview;
    // Registers the preview's state (empty) during setup. Default: nothing.
    std::function<void(App const& app)> register_preview_state;

    // Builds the update service with the program, after the hosts and before any handler.
    // It reads and writes nothing and cannot fail; its fallible work waits for its start.
    // Default (or a null answer): no update service.
    std::function<std::unique_ptr<UpdateService>(App const& app)> make_updates;
    // The tray's "update" item: starts the updater's own flow without waiting for it.
    // Default: nothing.
    std::function<void(App const& app)> update_menu;
    // Ends the update service's work on the quit road and again once the event loop has
    // ended, before the shared state goes away: its flows run on update threads, which
    // the end of the program waits for. Called more than once. Default: nothing.
    std::function<void(App const& app)> stop_updates;
};

}  // namespace corbelwick::shell
