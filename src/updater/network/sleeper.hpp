#pragma once
// How the updater waits: production code sleeps the thread, tests advance a manual clock
// instead, so a run with minutes of back-off finishes at once and exactly.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corbelwick::updater {

// Safe to call from any thread.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Ends the sleeps under way and makes every later one return at once: the program is
    // ending, and a thread asleep for hours must not hold up its exit.
    virtual void stop() {}
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration) override;
    void stop() override;

private:
    std::mutex mutex_;
    std::condition_variable stopped_changed_;
    bool stopped_ = false;
};

}  // namespace corbelwick::updater
