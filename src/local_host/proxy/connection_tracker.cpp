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

bool ConnectionTracker::track(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) return false;
    sockets_.insert(fd);
    return true;
}

void ConnectionTracker::untrack(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
}

void ConnectionTracker::stop() {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
    std::uint64_t const one = 1;
    // Cannot fail short of a counter overflow, which one write never reaches.
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

bool ConnectionTracker::thread_starting() {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) return false;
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
