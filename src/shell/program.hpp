#pragma once
// The running program on a desktop: the handlers that live as long as the process, the
// setup sequence that runs once the event loop is ready, and the close and quit rules.
//
//   Program program(desktop, context, system_environment(), {.arguments = argv});
//   return program.run();   // the event loop; 101 after a failed setup
//
// Thread rules: build and run() on the main thread. on_second_launch() may be called
// from any thread (the single-instance guard's); it posts its work to the main thread.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "platform/state_registry.hpp"
#include "remote_host/link_options.hpp"
#include "shell/app.hpp"
#include "shell/deep_links.hpp"
#include "shell/dispatcher.hpp"
#include "shell/ipc_entry.hpp"

#include <atomic>
#include <chrono>
#include <memory>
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
    // The remote host link's settings. Its runtime, when null, is created once by the
    // setup and shared by the link and the asynchronous commands.
    remote_host::LinkOptions link;
    // Where asynchronous commands run. Null: the shared runtime's blocking pool.
    TaskRunner tasks;
    // How long start-up links wait for the main page to listen.
    std::chrono::milliseconds startup_deep_link_wait = kStartupDeepLinkWait;
};

class Program {
public:
    // Installs the command handlers and the platform's handlers (IPC, menu, tray icon,
    // window events). The desktop and the context outlive the program.
    Program(platform::Desktop desktop, manifest::ApplicationContext& context, Environment environment,
            ProgramOptions options);
    // Stops and waits for the start-up deep-link thread.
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

    // A second launch of the program: brings the main window forward, on the main
    // thread. Its arguments are not looked at here (links in them arrive through the
    // deep-link facility).
    void on_second_launch();

    // Quit from any thread, by the tray's Quit road on the main thread, with `last_step`
    // to run once the loop has ended and the single-instance guard has been let go (the
    // updated program's start; DesktopProgram::run runs it).
    void quit_then(std::function<void()> last_step);
    // The last step a quit asked for, once.
    std::function<void()> take_last_step() { return std::exchange(last_step_, {}); }

    App const& app() const { return app_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    platform::StateRegistry& state() { return state_; }
    bool quitting() const { return quitting_.load(); }

    // The close rules: a preview always goes through the preview's end; while not
    // quitting, the hub asks its page (event "corbelwick:hub", kind "close-requested")
    // and every other window hides instead of closing.
    void on_window_event(platform::Window& window, platform::WindowEvent& event);

private:
    void install_handlers();
    void run_task(std::function<void()> task);

    platform::StateRegistry state_;
    ProgramOptions options_;
    App app_;
    Dispatcher dispatcher_;
    IpcEntry entry_;
    std::atomic<bool> quitting_{false};
    std::function<void()> last_step_;  // main thread only
    std::jthread startup_links_;
};

}  // namespace corbelwick::shell
