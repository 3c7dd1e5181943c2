#include "remote_host/link/session_roster.hpp"

#include <vector>

namespace corbelwick::remote_host {

std::uint64_t SessionRoster::enter(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    auto entry = next_++;
    open_.emplace(entry, std::move(wake));
    return entry;
}

void SessionRoster::leave(std::uint64_t entry) {
    std::lock_guard lock(mutex_);
    open_.erase(entry);
    changed_.notify_all();
}

void SessionRoster::wake_all() {
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(mutex_);
        for (auto const& [entry, wake] : open_) wakes.push_back(wake);
    }
    // Outside the lock: a wake-up only posts to its session's strand.
    for (auto const& wake : wakes) wake();
}

bool SessionRoster::wait_empty_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return open_.empty(); });
}

}  // namespace corbelwick::remote_host
