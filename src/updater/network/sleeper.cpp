#include "updater/network/sleeper.hpp"

namespace corbelwick::updater {

void ThreadSleeper::sleep_for(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex_);
    stopped_changed_.wait_for(lock, duration, [this] { return stopped_; });
}

void ThreadSleeper::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_changed_.notify_all();
}

}  // namespace corbelwick::updater
