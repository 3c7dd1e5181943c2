#pragma once
// Injected time: wall-clock time for timestamps and deadlines given as Unix time, and a
// monotonic clock for timeouts and intervals. Components take a `Clock&` (or a
// shared_ptr) so tests set the time instead of sleeping.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace corbelwick {

// Safe to call from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
};

// The real clocks.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point monotonic_now() const override;
};

// A clock that moves only when told. Both clocks start at the given points (the wall
// clock at 2026-01-01T00:00:00Z by default) and advance together. Thread-safe.
class ManualClock final : public Clock {
public:
    ManualClock();
    explicit ManualClock(std::chrono::system_clock::time_point wall);

    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point monotonic_now() const override;

    // Moves both clocks forward by `step` (negative steps are ignored for the
    // monotonic clock, which never goes back).
    void advance(std::chrono::nanoseconds step);
    // Sets the wall clock only (it may jump back, as a real one can); monotonic unchanged.
    void set_wall(std::chrono::system_clock::time_point wall);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point monotonic_;
};

// Unix time helpers (before 1970 gives negative values; the division truncates toward
// negative infinity so a time point and its second agree).
std::int64_t unix_millis(std::chrono::system_clock::time_point t);
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point from_unix_millis(std::int64_t millis);
std::chrono::system_clock::time_point from_unix_seconds(std::int64_t seconds);

}  // namespace corbelwick
