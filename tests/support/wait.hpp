#pragma once
// The one way a test waits for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace corbelwick::test_support {

// How long a test waits for something that should happen. Generous: a loaded machine
// running the sanitized suite in parallel can stall a thread for seconds, and a wait
// that succeeds returns as soon as it can.
inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

// Polls `done` until it holds or `limit` has passed; whether it held. A wait never
// decides a test by the machine's speed: only a condition that never comes true fails.
inline bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = kWait) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace corbelwick::test_support
