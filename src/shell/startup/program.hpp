#pragma once
// The running program on a desktop, and the one place its parts are built, in this order:
// the runtime (the program's threads), the local host, the remote host on that runtime,
// the update service, then the handlers that live as long as the process; the setup
// sequence that runs once the event loop is ready (the settings, the windows, the tray,
// the update service's start); and the close and quit rules.
//
//   Program program(desktop, context, system_environment(), {.arguments = argv});
//   return program.run();   // the event loop; 101 after a failed setup
//
// Thread rules: build and run() on the main thread. on_second_launch() may be called
// from any thread (the single-instance guard's); it posts its work to the main thread.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "local_host/local_host.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "remote_host/link/link_options.hpp"
#include "remote_host/remote_host.hpp"
#include "runtime/runtime.hpp"
#include "shell/state/state_registry.hpp"
#include "shell/core/app.hpp"
#include "shell/windows/deep_links.hpp"
#include "shell/core/dispatcher.hpp"
#include "shell/core/ipc_entry.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corbelwick::shell {

inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: error encountered during setup hook: ";
inline constexpr int kSetupFailureStatus = 101;

struct ProgramOptions {
    // The process arguments, the program's path first.
    std::vector<std::string> arguments;
    // What other windows and services plug in (see ShellExtensions).
    ShellExtensions extensions;
    // The remote host link's settings. It runs on the program's runtime.
    remote_host::LinkOptions link;
    // The services of the local bridge's enrolment flows. None: the production ones (the
    // desktop's key store, the compiled-in service origin).
    std::optional<remote_host::EnrolmentServices> enrolment;
    // Where asynchronous commands run. Null: a command thread of the program's runtime.
    TaskRunner tasks;
    // How long start-up links wait for the main page to listen.
    std::chrono::milliseconds startup_deep_link_wait = kStartupDeepLinkWait;
    // How long the end of the program waits for the device sockets' closing handshakes
    // and for the invocation, command and update threads, counted from the quit.
    std::chrono::milliseconds end_grace{1500};
    // Called with the exit status when something still runs after the grace period, in
    // place of waiting for it (the real program ends the process there). None: run()
    // returns and the destructors wait.
    std::function<void(int status)> on_unsettled_end;
};

class Program {
public:
    // Builds the runtime, opens the local host in the desktop's data directory and builds
    // the remote host on the runtime, both then shared state; builds the update service
    // when one is plugged in (it reads and writes nothing until setup starts it); then
    // installs every command's handler (register_commands) and the platform's handlers
    // (IPC, menu, tray icon, window events). A host that cannot be opened is setup's first
    // failure. The desktop and the context outlive the program.
    Program(platform::Desktop desktop, manifest::ApplicationContext& context, Environment environment,
            ProgramOptions options);
    // Stops and waits for the start-up deep-link thread, then cuts the link and ends the
    // runtime's threads, before the dispatcher, the shared state and the hosts their tasks
    // use go.
    ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    // Runs the event loop with the setup sequence. A failed setup writes
    // "Failed to setup app: error encountered during setup hook: <text>" to standard
    // error and answers 101; otherwise the status given when the loop ended.
    int run();

    // The setup sequence alone (run() calls it inside the loop): the first failing step
    // ends it with that step's text, and what earlier steps registered stays.
    Result<void> setup();

    // The quit road: the tray's Quit and the termination signals (SIGTERM, SIGINT,
    // SIGHUP) take it, and so does anything else that ends the program on purpose. Sets
    // the quitting flag, disconnects the remote host and wakes its sessions to send their
    // close frames now, ends the process groups of running commands, stops the update
    // service (a transfer stops, an open question counts as unanswered, the background
    // checks end, so every flow ends and lets its permit go), then ends the event loop
    // with status 0; run() waits up to the end grace for what is still closing. Main
    // thread; a second call only ends the loop again.
    void quit();

    // A second launch of the program: brings the main window forward, on the main
    // thread. Its arguments are not looked at here (links in them arrive through the
    // deep-link facility).
    void on_second_launch();

    // Quit from any thread, by the tray's Quit road on the main thread, with `last_step`
    // to run once the loop has ended and the single-instance guard has been let go (the
    // updated program's start; see DesktopProgram::run).
    void quit_then(std::function<void()> last_step);
    // After run(): hands `status` to the options' on_unsettled_end when something still
    // ran at the end of the grace period.
    void end_if_unsettled(int status);
    // After run(): whether everything had ended within the grace period.
    bool settled() const { return settled_; }
    // The last step a quit asked for, once.
    std::function<void()> take_last_step() { return std::exchange(last_step_, {}); }

    App const& app() const { return app_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    StateRegistry& state() { return state_; }
    bool quitting() const { return quitting_.load(); }

    // The close rules: a preview always goes through the preview's end; while not
    // quitting, the hub asks its page (event "corbelwick:hub", kind "close-requested")
    // and every other window hides instead of closing where the desktop shows the tray,
    // and quits the program where it does not. While that is not known yet, the window
    // stays open until it is.
    void on_window_event(platform::Window& window, platform::WindowEvent& event);
    // The desktop started or stopped showing the tray: without it, a hidden main window
    // comes back.
    void on_tray_shown(bool shown);

private:
    struct Hosts {
        std::shared_ptr<local_host::LocalHost> local;
        std::shared_ptr<remote_host::RemoteHost> remote;
    };
    Result<Hosts> open_hosts(platform::UserEnvironment& user, std::string const& identifier);
    void install_handlers();
    Result<void> run_task(std::function<void()> task);
    // What quit() does before it ends the loop; run() does it again once the loop has
    // ended, whatever ended it.
    void stop_work();
    // Waits up to the end grace for the sessions' close and the runtime's threads; whether
    // nothing runs any more.
    bool settle();

    ProgramOptions options_;
    StateRegistry state_;
    // Built first: the hosts and the handlers run on it. Ended first too (see ~Program).
    std::unique_ptr<runtime::Runtime> runtime_;
    // The local and remote host, or what kept them from opening (setup's first failure).
    Result<Hosts> hosts_;
    App app_;
    // Null without one plugged in. Built with what it runs on; setup starts it.
    std::unique_ptr<UpdateService> updates_;
    Dispatcher dispatcher_;
    IpcEntry entry_;
    std::atomic<bool> quitting_{false};
    std::function<void()> last_step_;  // main thread only
    bool settled_ = true;              // main thread only
    std::optional<std::chrono::steady_clock::time_point> quit_at_;  // main thread
    std::jthread startup_links_;
};

}  // namespace corbelwick::shell
