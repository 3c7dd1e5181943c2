#pragma once
// How the updater waits: production code sleeps the thread, tests advance a manual clock
// instead, so a run with minutes of back-off finishes at once and exactly.

#include <chrono>

namespace corbelwick::updater {

// Safe to call from any thread.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace corbelwick::updater
