#include "common/clock.hpp"

namespace corbelwick {

using namespace std::chrono;

system_clock::time_point SystemClock::wall_now() const { return system_clock::now(); }
steady_clock::time_point SystemClock::monotonic_now() const { return steady_clock::now(); }

namespace {
// 2026-01-01T00:00:00Z.
constexpr std::int64_t kDefaultWallSeconds = 1767225600;
}  // namespace

ManualClock::ManualClock() : ManualClock(from_unix_seconds(kDefaultWallSeconds)) {}

ManualClock::ManualClock(system_clock::time_point wall)
    // Start well away from the epoch so code subtracting intervals never goes negative.
    : wall_(wall), monotonic_(steady_clock::time_point(hours(24 * 365))) {}

system_clock::time_point ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

steady_clock::time_point ManualClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void ManualClock::advance(nanoseconds step) {
    std::lock_guard lock(mutex_);
    wall_ += duration_cast<system_clock::duration>(step);
    if (step > nanoseconds::zero()) monotonic_ += duration_cast<steady_clock::duration>(step);
}

void ManualClock::set_wall(system_clock::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::int64_t unix_millis(system_clock::time_point t) {
    return floor<milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unix_seconds(system_clock::time_point t) {
    return floor<seconds>(t.time_since_epoch()).count();
}

system_clock::time_point from_unix_millis(std::int64_t millis) {
    return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(millis)));
}

system_clock::time_point from_unix_seconds(std::int64_t secs) {
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs)));
}

}  // namespace corbelwick
