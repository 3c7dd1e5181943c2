#pragma once
// A thread for each task, for work that blocks for as long as someone else decides: a
// page command waiting on HTTP, the key store or an open folder dialog, an update flow
// waiting on a transfer or the user's answer. Such work never borrows a thread of a
// shared pool, so it cannot starve the work that pool exists for.
//
// Thread-safety: every member may be called from any thread. Tasks must end by
// themselves (each one's owner has a way to stop it); the destructor waits for them.

#include "common/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace corbelwick::runtime {

// Starts `body` on a thread of its own that nobody joins; throws std::system_error when
// no thread can be made (as std::thread does).
using ThreadStarter = std::function<void(std::function<void()> body)>;

class TaskThreads {
public:
    // `start` null: detached std::threads.
    explicit TaskThreads(ThreadStarter start = {});
    // Waits for every task that runs.
    ~TaskThreads();
    TaskThreads(TaskThreads const&) = delete;
    TaskThreads& operator=(TaskThreads const&) = delete;

    // Runs `task` on a new thread of its own; nobody waits for it here. When no thread
    // can be made, the task is destroyed unrun and the error says so: running it on the
    // caller's thread instead would block a caller that must not wait (the event loop).
    Result<void> spawn(std::function<void()> task);

    // Waits until no task runs or `deadline` has come; whether none runs.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);
    std::size_t running() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable idle;
        std::size_t running = 0;
    };
    ThreadStarter start_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace corbelwick::runtime
