#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "remote_host/invocation_pool.hpp"
#include "support/wait.hpp"

namespace corbelwick::remote_host {
namespace {

using test_support::wait_until;

// Calls that come one at a time all run on one thread: the one that became free last.
// A pool that woke its threads in turn would spread them over all four.
TEST(InvocationPoolTest, CallsOneAtATimeRunOnTheThreadThatBecameFreeLast) {
    InvocationPool pool(4);
    ASSERT_TRUE(wait_until([&] { return pool.idle_threads() == 4; }));
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> ran;
        pool.post([&] { ran.set_value(std::this_thread::get_id()); });
        threads.insert(ran.get_future().get());
        ASSERT_TRUE(wait_until([&] { return pool.idle_threads() == 4; }));
    }
    EXPECT_EQ(threads.size(), 1u);
}

// Calls that overlap each get a thread, up to the pool's size; the next one waits for
// the first thread to become free.
TEST(InvocationPoolTest, OverlappingCallsGetAThreadEachUpToThePoolsSize) {
    InvocationPool pool(3);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < 3; ++i)
        pool.post([&, released] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++running;
            released.wait();
        });
    ASSERT_TRUE(wait_until([&] { return running == 3; })) << "three calls hold three threads at once";
    std::atomic<bool> fourth{false};
    pool.post([&] { fourth = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourth) << "no thread was free";
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return fourth.load(); }));
    EXPECT_EQ(threads.size(), 3u);
}

// A task that hands on its turn from the pool: the next one runs on the same thread once
// the first has returned, and no other thread is woken for it.
TEST(InvocationPoolTest, ADeferredTaskRunsOnItsThreadAfterTheTaskThatQueuedIt) {
    InvocationPool pool(4);
    ASSERT_TRUE(wait_until([&] { return pool.idle_threads() == 4; }));
    std::thread::id first;
    std::atomic<bool> first_returned{false};
    std::promise<std::pair<std::thread::id, bool>> second;
    pool.post([&] {
        first = std::this_thread::get_id();
        pool.defer([&] { second.set_value({std::this_thread::get_id(), first_returned.load()}); });
        EXPECT_EQ(pool.idle_threads(), 3u) << "nobody was woken for it";
        // Time for another thread to take it, had one been woken.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first_returned = true;
    });
    auto [thread, after] = second.get_future().get();
    EXPECT_EQ(thread, first);
    EXPECT_TRUE(after);
}

TEST(InvocationPoolTest, DeferOutsideThePoolIsAPost) {
    InvocationPool pool(2);
    std::promise<std::thread::id> ran;
    pool.defer([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

// Joining runs what is queued, and what those tasks queue in turn; a task posted once
// the threads have ended is destroyed unrun, with what it holds.
TEST(InvocationPoolTest, JoinRunsTheQueueToItsEndAndLaterTasksAreDroppedUnrun) {
    InvocationPool pool(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> ran{0};
    pool.post([released] { released.wait(); });  // keeps the one thread busy
    for (int i = 0; i < 5; ++i)
        pool.post([&] {
            ++ran;
            pool.defer([&] { ++ran; });
        });
    std::thread joiner([&] { pool.join(); });
    release.set_value();
    joiner.join();
    EXPECT_EQ(ran, 10);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    pool.post([held = std::move(held), &ran] { ++ran; });
    pool.join();
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace corbelwick::remote_host
