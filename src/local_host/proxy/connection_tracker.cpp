#include "local_host/proxy/connection_tracker.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace corbelwick::local_host::proxy {

HostResult<std::unique_ptr<ConnectionTracker>> ConnectionTracker::create() {
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return last_os_error();
    return std::unique_ptr<ConnectionTracker>(new ConnectionTracker(std::move(wake)));
}

bool ConnectionTracker::track(int fd) { return sockets_.add(fd); }

void ConnectionTracker::untrack(int fd) { sockets_.remove(fd); }

void ConnectionTracker::stop() {
    std::lock_guard lock(mutex_);
    if (sockets_.closed()) return;
    sockets_.close([](int fd) { ::shutdown(fd, SHUT_RDWR); });
    std::uint64_t const one = 1;
    // Cannot fail short of a counter overflow, which one write never reaches.
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

bool ConnectionTracker::thread_starting() {
    std::lock_guard lock(mutex_);
    if (sockets_.closed()) return false;
    ++threads_;
    return true;
}

void ConnectionTracker::thread_ended() {
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) idle_.notify_all();
}

bool ConnectionTracker::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return threads_ == 0; });
}

TrackedSocket::TrackedSocket(UniqueFd fd, ConnectionTracker& tracker) : fd_(std::move(fd)), tracker_(tracker) {
    tracked_ = fd_ && tracker_.track(fd_.get());
}

TrackedSocket::~TrackedSocket() {
    if (tracked_) tracker_.untrack(fd_.get());
}

}  // namespace corbelwick::local_host::proxy
