#pragma once
// The socket sessions that are open, each with a way to wake it. A session closes by
// itself at its next heartbeat tick once it is no longer wanted; the end of the program
// cannot wait that long, so it wakes every session to send its close frame at once and
// waits (briefly) for them to end.
//
// Thread-safety: every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corbelwick::remote_host {

class SessionRoster {
public:
    // A session that is open; `wake` makes it look at once whether it is still wanted.
    // The answer names the entry for leave().
    std::uint64_t enter(std::function<void()> wake);
    void leave(std::uint64_t entry);

    void wake_all();
    // Whether every session has ended by `deadline`.
    bool wait_empty_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::function<void()>> open_;
    std::uint64_t next_ = 0;
};

}  // namespace corbelwick::remote_host
