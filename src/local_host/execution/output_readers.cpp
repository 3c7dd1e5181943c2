#include "local_host/execution/output_readers.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace corbelwick::local_host {

OutputReaders::~OutputReaders() { finish(std::chrono::milliseconds(0)); }

HostResult<void> OutputReaders::start(UniqueFd stdout_pipe, UniqueFd stderr_pipe, std::size_t limit) {
    give_up_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!give_up_) return last_os_error();
    TRY(start_one(0, std::move(stdout_pipe), limit));
    TRY(start_one(1, std::move(stderr_pipe), limit));
    return {};
}

HostResult<void> OutputReaders::start_one(int index, UniqueFd pipe, std::size_t limit) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    try {
        threads_[index] = std::thread([this, index, limit, pipe = std::move(pipe)]() mutable {
            try {
                readers_[index].output = bounded_read(std::move(pipe), limit, give_up_.get());
            } catch (...) {
                readers_[index].failed = true;
            }
            std::lock_guard lock(mutex_);
            --running_;
            ended_.notify_all();
        });
    } catch (std::system_error const& e) {
        std::lock_guard lock(mutex_);
        --running_;
        return HostError::from_errno(e.code().value());
    }
    return {};
}

void OutputReaders::finish(std::chrono::milliseconds grace) {
    {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, grace, [this] { return running_ == 0; });
    }
    if (give_up_) {
        std::uint64_t one = 1;
        ssize_t written = ::write(give_up_.get(), &one, sizeof one);
        (void)written;  // a full counter is readable as well
    }
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

}  // namespace corbelwick::local_host
