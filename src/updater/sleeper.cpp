#include "updater/sleeper.hpp"

#include <thread>

namespace corbelwick::updater {

void ThreadSleeper::sleep_for(std::chrono::nanoseconds duration) {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace corbelwick::updater
