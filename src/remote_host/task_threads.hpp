#pragma once
// A thread for each task, for work that blocks for as long as someone else decides: a
// page command waiting on HTTP, the key store or an open folder dialog, an update flow
// waiting on a transfer or the user's answer. Such work never borrows a thread of a
// shared pool, so it cannot starve the work that pool exists for.
//
// Thread-safety: every member may be called from any thread. Tasks must end by
// themselves (each one's owner has a way to stop it); the destructor waits for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace corbelwick::remote_host {

class TaskThreads {
public:
    TaskThreads();
    // Waits for every task that runs.
    ~TaskThreads();
    TaskThreads(TaskThreads const&) = delete;
    TaskThreads& operator=(TaskThreads const&) = delete;

    // Runs `task` on a new thread of its own; nobody waits for it here. When no thread
    // can be made, the task runs on the caller's.
    void spawn(std::function<void()> task);

    // Waits until no task runs or `deadline` has come; whether none runs.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);
    std::size_t running() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable idle;
        std::size_t running = 0;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace corbelwick::remote_host
