#pragma once
// The threads that run invocations' local-host work (runtime.hpp). A task goes to the
// thread that became free last: while calls come one at a time that is always the same
// thread, whose caches still hold the database and the journal; the others sleep until
// calls overlap. (A pool that wakes its threads in turn spreads even one-at-a-time calls
// over all of them, each starting cold: measured, a workspace check over the device
// socket took about 0.1 ms longer, a third of what the socket adds to it.)
//
// Thread-safety: every member may be called from any thread; join() from one only.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corbelwick::remote_host {

class InvocationPool {
public:
    using Task = std::function<void()>;

    explicit InvocationPool(unsigned threads);
    // Joins.
    ~InvocationPool();
    InvocationPool(InvocationPool const&) = delete;
    InvocationPool& operator=(InvocationPool const&) = delete;

    // Runs `task` on the thread that became free last, or on the first to become free.
    void post(Task task);
    // From a task of this pool that is about to return (one handing its turn to the
    // next): queues `task` without waking another thread, so this one takes it next
    // (after whatever was queued before it). From any other thread: post().
    void defer(Task task);

    // Runs what is queued, including what those tasks queue in turn, then ends the
    // threads. Tasks posted once the threads have ended are destroyed unrun.
    void join();

    // How many threads wait for work.
    std::size_t idle_threads() const;

private:
    struct Worker {
        std::condition_variable wake;
        bool called = false;  // taken off the idle stack by a post
    };

    void run_worker(Worker& self);

    mutable std::mutex mutex_;
    std::deque<Task> queue_;
    std::vector<Worker*> idle_;  // the last to become free on top
    bool joining_ = false;
    std::vector<Worker> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace corbelwick::remote_host
