#pragma once
// What stopping a proxy needs to reach inside its running connections: the stop flag,
// a descriptor that turns readable once stopping (so waits in poll end at once),
// every open socket (shut down on stop, which wakes blocked reads and writes), and
// the count of running connection threads.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/closing_set.hpp"
#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host::proxy {

class ConnectionTracker {
public:
    static HostResult<std::unique_ptr<ConnectionTracker>> create();

    bool stopping() const { return sockets_.closed(); }
    // Readable from the moment stop() is called; never drained.
    int wake_fd() const { return wake_.get(); }

    // Starts tracking an open socket. False when already stopping: the caller closes
    // the socket without using it.
    bool track(int fd);
    // Stops tracking; call before closing, so that stop() never touches a number that
    // may already belong to another file.
    void untrack(int fd);

    // Sets the stop flag, wakes every poll on wake_fd() and shuts down every tracked
    // socket in both directions. Idempotent.
    void stop();

    // Counts a thread about to start. False when already stopping (start nothing).
    bool thread_starting();
    void thread_ended();
    // Waits until no counted thread runs, at most `limit`; true when none runs.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    explicit ConnectionTracker(UniqueFd wake) : wake_(std::move(wake)) {}

    UniqueFd wake_;
    // Closed by stop(), which also sets the stop flag there; track() is ordered with the
    // stop by the set's own lock (common/closing_set.hpp).
    ClosingSet<int> sockets_;
    // Guards threads_, and orders thread_starting() with stop(): once stop() has
    // returned, no thread starts, so a wait_idle() that sees none running is final.
    std::mutex mutex_;
    std::condition_variable idle_;
    int threads_ = 0;
};

// A socket that stop() can reach, from construction until it is closed.
class TrackedSocket {
public:
    TrackedSocket(UniqueFd fd, ConnectionTracker& tracker);
    ~TrackedSocket();
    TrackedSocket(TrackedSocket const&) = delete;
    TrackedSocket& operator=(TrackedSocket const&) = delete;

    int get() const { return fd_.get(); }
    // False when the proxy was already stopping: the socket must not be used.
    bool usable() const { return tracked_; }

private:
    UniqueFd fd_;
    ConnectionTracker& tracker_;
    bool tracked_ = false;
};

}  // namespace corbelwick::local_host::proxy
