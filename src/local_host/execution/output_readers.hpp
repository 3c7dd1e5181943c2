#pragma once
// The two reader threads of one command (standard output, then standard error). They end
// when their pipes reach end-of-file; finish() waits a bounded grace for that, then tells
// them to give up, so a process that holds a pipe open can never hold the caller.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "common/unique_fd.hpp"
#include "local_host/execution/bounded_read.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

class OutputReaders {
public:
    OutputReaders() = default;
    OutputReaders(OutputReaders const&) = delete;
    OutputReaders& operator=(OutputReaders const&) = delete;
    ~OutputReaders();  // finish() with no grace when still running

    // Starts both readers, each keeping at most `limit` bytes. A thread that cannot be
    // started gives "LOCAL_IO_ERROR"; a reader already started keeps running until
    // finish().
    HostResult<void> start(UniqueFd stdout_pipe, UniqueFd stderr_pipe, std::size_t limit);

    // Waits up to `grace` for both readers to reach the end of their pipes, then makes
    // the rest stop reading, and joins them.
    void finish(std::chrono::milliseconds grace);

    struct Reader {
        BoundedOutput output;
        bool failed = false;  // the thread ended abnormally
    };
    Reader const& stdout_reader() const { return readers_[0]; }
    Reader const& stderr_reader() const { return readers_[1]; }

private:
    HostResult<void> start_one(int index, UniqueFd pipe, std::size_t limit);

    UniqueFd give_up_;  // an eventfd: readable once the readers must stop
    Reader readers_[2];
    std::thread threads_[2];
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;  // guarded by mutex_
};

}  // namespace corbelwick::local_host
