#pragma once
// The desktop's event loop: the one main thread on which windows, the tray and dialogs
// live and every handler of the platform layer runs.
//
// Thread rules: run() is called once, on the thread that becomes the main thread.
// exit() and post() may be called from any thread, also before run() or after it ended.
// set_termination_handler() is called on the main thread before run().

#include "common/result.hpp"

#include <functional>

namespace corbelwick::platform {

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Runs the loop on the calling thread. `setup` runs once on it when the loop is
    // ready; when it fails, the loop ends at once and run() answers that error (the
    // caller decides what to print and which status to end with). Otherwise run()
    // answers the status given to exit() once the loop has ended.
    virtual Result<int> run(std::function<Result<void>()> setup) = 0;
    // Ends the loop; run() answers `status`. The first call's status holds.
    virtual void exit(int status) = 0;
    // Runs `task` on the main thread, after the current handler returns (never inside
    // the caller's own stack), in the order posted. Tasks posted after the loop ended
    // are dropped. Used to bring work from other threads (a second launch's hand-over,
    // a timer) into the main thread.
    virtual void post(std::function<void()> task) = 0;
    // What the process does when it is asked to end from outside: SIGTERM (a service
    // manager, the session's logout), SIGINT (Ctrl-C) and SIGHUP (the terminal went
    // away). Once set, those signals no longer end the process by themselves: `handler`
    // runs on the main thread, inside the loop, once per signal that arrives.
    virtual void set_termination_handler(std::function<void()> handler) = 0;
};

}  // namespace corbelwick::platform
