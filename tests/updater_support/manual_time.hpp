#pragma once
// Time for updater tests: a manual clock and a sleeper that advances it instead of
// waiting, so runs with seconds of back-off finish at once and exactly.

#include "common/clock.hpp"
#include "updater/network/journal.hpp"
#include "updater/network/sleeper.hpp"

#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

namespace corbelwick::updater::fixtures {

class ClockSleeper final : public Sleeper {
public:
    explicit ClockSleeper(ManualClock& clock) : clock_(clock) {}
    void sleep_for(std::chrono::nanoseconds duration) override {
        {
            std::lock_guard lock(mutex_);
            slept_ += duration;
            sleeps_.push_back(duration);
        }
        clock_.advance(duration);
        if (after_sleep) after_sleep();
    }
    std::chrono::nanoseconds slept() const {
        std::lock_guard lock(mutex_);
        return slept_;
    }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Called after every sleep, on the sleeping thread.
    std::function<void()> after_sleep;

private:
    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::chrono::nanoseconds slept_{0};
    std::vector<std::chrono::nanoseconds> sleeps_;
};

// The journal's lines, parsed.
inline std::vector<nlohmann::json> journal_lines(std::filesystem::path const& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(test_support::read_all(path));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

}  // namespace corbelwick::updater::fixtures
