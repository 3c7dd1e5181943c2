#pragma once
// The threads that run invocations' local-host work (runtime.hpp).
//
// A task goes to the thread that became free last: while calls come one at a time that
// is always the same thread, whose caches still hold the database and the journal; the
// others sleep until calls overlap. (A pool that wakes its threads in turn spreads even
// one-at-a-time calls over all of them, each starting cold: measured, a workspace check
// over the device socket took about 0.1 ms longer, a third of what the socket adds to it.)
//
// The pool grows when every thread is busy: calls of sessions that ended keep running,
// and a command or a read on a stalled mount may hold its thread for minutes, so a fixed
// number of threads let such calls starve the quick checks the service waits on. Threads
// that stay idle for a while end, down to the few that are kept. Two limits stop a flood
// of stuck calls from making threads without end: normal tasks run on at most `normal`
// threads at once, and urgent tasks (the checks) may take the threads above that, up to
// `most`, so no number of running calls ever keeps a check waiting.
//
// Thread-safety: every member may be called from any thread; join() from one only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corbelwick::runtime {

class InvocationPool {
public:
    using Task = std::function<void()>;
    enum class Urgency { normal, urgent };

    struct Limits {
        // Threads made at once and never ended for idleness.
        unsigned kept = 1;
        // Threads that may run normal tasks at the same time.
        unsigned normal = 128;
        // Threads in all; those above `normal` serve urgent tasks only.
        unsigned most = 192;
        // How long a thread above the kept ones waits for work before it ends.
        std::chrono::milliseconds idle_end{15'000};

        // A pool of `threads` threads that neither grows nor shrinks.
        static Limits fixed(unsigned threads) { return {threads, threads, threads, {}}; }
    };

    InvocationPool();  // the default limits
    explicit InvocationPool(Limits limits);
    // Joins.
    ~InvocationPool();
    InvocationPool(InvocationPool const&) = delete;
    InvocationPool& operator=(InvocationPool const&) = delete;

    // Runs `task` on the thread that became free last; with none free, on a new thread
    // while the limits allow one, else on the first to become free (urgent tasks first).
    // A thread that cannot be made leaves the task queued for a busy one.
    void post(Task task, Urgency urgency = Urgency::normal);
    // From a task of this pool that is about to return (one handing its turn to the
    // next): queues `task` without waking another thread, so this one takes it next
    // (after whatever was queued before it). From any other thread: post().
    void defer(Task task, Urgency urgency = Urgency::normal);

    // Waits until no task runs or waits, or `deadline` has come; whether none does.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline) const;

    // Runs what is queued, including what those tasks queue in turn, then ends the
    // threads. Tasks posted once the threads have ended are destroyed unrun.
    void join();

    // How many threads there are, and how many of them wait for work.
    std::size_t threads() const;
    std::size_t idle_threads() const;

private:
    struct State;
    // Shared with the threads: one that ends for idleness finishes without the pool.
    std::shared_ptr<State> state_;
};

}  // namespace corbelwick::runtime
