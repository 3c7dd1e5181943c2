#pragma once
// The program's executors, and what runs on each. The rule they keep: a thread of the
// invocation pool only ever runs an invocation's local-host work. Everything that waits
// (timers, pauses between attempts, the background update schedule, dialogs, the folder
// chooser, transfers) waits elsewhere, so a long command, an open dialog and a download
// together still leave the service's calls a thread.
//
//   main thread      the desktop's event loop (platform/event_loop.hpp, not here):
//                    windows, tray, dialogs and the folder chooser's dialog (answered by
//                    callback), synchronous page commands, the quit road.
//   link loop        io(), 1 thread: the reconnect loop and its pauses, every socket
//                    session, each invocation task while it waits (dispatch gate,
//                    outbox), and timers: the background update schedule (after()).
//                    Nothing here blocks, and a session's work is serial on its strand
//                    anyway: a second thread only bounced each call's completions
//                    between two threads, a wake-up each (a third slower per call).
//   invocation pool  invocations(), one thread kept, more made while every thread is
//                    busy (up to 192; the last 64 only for workspace checks), ended after
//                    15 s idle: LocalHost::dispatch of admitted invocations; nothing else
//                    is ever posted here. The thread that became free last takes the next
//                    call (invocation_pool.hpp).
//   command threads  commands(), one thread per running asynchronous page command
//                    (enable, authenticate, choose a folder): they block on HTTP, the key
//                    store and the open folder dialog.
//   update threads   updates(), one thread per update flow (a check, a download, an
//                    install, the tray's flow, a background wake-up): transfers look at
//                    their stop flag every 50 ms, and every wait ends when the update
//                    service stops.
//   elsewhere        plain threads of their own: per command two pipe readers, the
//                    proxy's accept and copy threads; the start-up deep-link thread.
//
// Destruction stops the link loop, waits for the invocation pool's running jobs and
// then for the command and update threads (each has been told to stop by then), and
// destroys the work still queued (coroutines that were waiting release what they hold).
// It waits without limit: the program's end first waits a bounded time with
// wait_idle_until() and ends the process instead when something still runs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "runtime/invocation_pool.hpp"
#include "runtime/task_threads.hpp"

namespace corbelwick::runtime {

class Runtime {
public:
    explicit Runtime(unsigned event_threads = 1, InvocationPool::Limits invocations = {});
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    InvocationPool& invocations() { return invocations_; }
    TaskThreads& commands() { return commands_; }
    TaskThreads& updates() { return updates_; }

    // Runs `task` on the link loop once `delay` has passed, holding no thread meanwhile.
    // Dropped unrun when the runtime ends first.
    void after(std::chrono::nanoseconds delay, std::function<void()> task);

    // Waits until no invocation, command or update task runs, or `deadline` has come;
    // whether none does. The link loop is not waited for: it only waits itself.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

private:
    // Declared first: destroyed last, after the loop and the pool that may spawn tasks.
    TaskThreads commands_;
    TaskThreads updates_;
    boost::asio::io_context io_;
    InvocationPool invocations_;
    std::vector<std::thread> threads_;
};

}  // namespace corbelwick::runtime
