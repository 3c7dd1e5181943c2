#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "local_host/proxy/connection_tracker.hpp"

namespace proxy_test {
namespace {

bool readable_now(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0;
}

TEST(ConnectionTracker, TheStopReachesEveryTrackedSocketAndLetsNothingStartAfterIt) {
    auto tracker = std::move(ConnectionTracker::create()).value();
    auto [client, server] = tcp_pair();
    auto [untracked, untracked_peer] = tcp_pair();
    ASSERT_TRUE(tracker->track(client.get()));
    ASSERT_TRUE(tracker->thread_starting());
    EXPECT_FALSE(readable_now(tracker->wake_fd()));

    tracker->stop();
    EXPECT_TRUE(tracker->stopping());
    EXPECT_TRUE(readable_now(tracker->wake_fd()));
    char byte = 0;
    EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0) << "the tracked socket was not shut down";
    EXPECT_FALSE(tracker->track(untracked.get()));
    EXPECT_FALSE(tracker->thread_starting());

    // The thread counted before the stop still holds it up until it ends.
    EXPECT_FALSE(tracker->wait_idle(std::chrono::milliseconds(0)));
    tracker->thread_ended();
    EXPECT_TRUE(tracker->wait_idle(std::chrono::milliseconds(0)));
    tracker->untrack(client.get());
}

// The stop and the threads' start are ordered: a wait that found no thread running after
// the stop is final, whatever threads tried to start meanwhile.
TEST(ConnectionTracker, NoThreadStartsOnceAWaitAfterTheStopFoundNoneRunning) {
    auto tracker = std::move(ConnectionTracker::create()).value();
    std::atomic<bool> go{false};
    std::atomic<bool> found_idle{false};
    std::atomic<int> started{0};
    std::atomic<int> started_late{0};
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < 5000; ++round) {
                if (!tracker->thread_starting()) continue;
                ++started;
                if (found_idle.load()) ++started_late;
                tracker->thread_ended();
            }
        });
    go = true;
    while (started.load() < 100) std::this_thread::yield();
    tracker->stop();
    ASSERT_TRUE(tracker->wait_idle(kTestIo));
    found_idle = true;
    for (auto& starter : starters) starter.join();
    EXPECT_EQ(started_late.load(), 0);
    EXPECT_FALSE(tracker->thread_starting());
}

}  // namespace
}  // namespace proxy_test
