#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/invocation_pool.hpp"
#include "support/wait.hpp"

namespace corbelwick::runtime {
namespace {

using test_support::wait_until;

// Posts twenty calls one at a time, each after the pool is back to `idle` idle threads,
// and gives the threads they ran on (empty when the pool did not settle).
std::set<std::thread::id> threads_of_calls_one_at_a_time(InvocationPool& pool, std::size_t idle) {
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> ran;
        pool.post([&] { ran.set_value(std::this_thread::get_id()); });
        threads.insert(ran.get_future().get());
        if (!wait_until([&] { return pool.idle_threads() == idle; })) {
            ADD_FAILURE() << "the pool did not come back to " << idle << " idle threads";
            return {};
        }
    }
    return threads;
}

// Calls that come one at a time all run on one thread: the one that became free last.
// A pool that woke its threads in turn would spread them over all four.
TEST(InvocationPoolTest, CallsOneAtATimeRunOnTheThreadThatBecameFreeLast) {
    InvocationPool pool(InvocationPool::Limits::fixed(4));
    ASSERT_TRUE(wait_until([&] { return pool.idle_threads() == 4; }));
    EXPECT_EQ(threads_of_calls_one_at_a_time(pool, 4).size(), 1u);
}

// Calls that overlap each get a thread, up to the pool's size; the next one waits for
// the first thread to become free.
TEST(InvocationPoolTest, OverlappingCallsGetAThreadEachUpToThePoolsSize) {
    InvocationPool pool(InvocationPool::Limits::fixed(3));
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
    InvocationPool pool(InvocationPool::Limits::fixed(4));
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
    InvocationPool pool(InvocationPool::Limits::fixed(2));
    std::promise<std::thread::id> ran;
    pool.defer([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

// Joining runs what is queued, and what those tasks queue in turn; a task posted once
// the threads have ended is destroyed unrun, with what it holds.
TEST(InvocationPoolTest, JoinRunsTheQueueToItsEndAndLaterTasksAreDroppedUnrun) {
    InvocationPool pool(InvocationPool::Limits::fixed(1));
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

// Holds `count` tasks of the pool at once until released.
struct Blockers {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};

    void post(InvocationPool& pool, int count, InvocationPool::Urgency urgency = InvocationPool::Urgency::normal) {
        for (int i = 0; i < count; ++i)
            pool.post(
                [this, released = released] {
                    ++running;
                    released.wait();
                    --running;
                },
                urgency);
    }
};

// Every thread busy: a new one is made for the next call, so calls that block do not
// hold up the ones behind them, whatever their number below the limit.
TEST(InvocationPoolTest, AThreadIsMadeForACallWhenEveryThreadIsBusy) {
    InvocationPool pool({.kept = 1, .normal = 32, .most = 40, .idle_end = std::chrono::hours(1)});
    EXPECT_EQ(pool.threads(), 1u);
    Blockers blockers;
    blockers.post(pool, 20);
    ASSERT_TRUE(wait_until([&] { return blockers.running == 20; })) << blockers.running << " ran at once";
    EXPECT_EQ(pool.threads(), 20u);
    blockers.release.set_value();
    ASSERT_TRUE(wait_until([&] { return pool.idle_threads() == 20; }));

    // Grown, the pool still hands calls that come one at a time to one warm thread.
    EXPECT_EQ(threads_of_calls_one_at_a_time(pool, 20).size(), 1u);
    EXPECT_EQ(pool.threads(), 20u);
}

// At the limit for calls, a call waits for one of them to finish; an urgent task (a
// check) still gets a thread of the ones above that limit, and only those run out make
// it wait.
TEST(InvocationPoolTest, UrgentTasksTakeTheThreadsAboveTheLimitForCalls) {
    using enum InvocationPool::Urgency;
    InvocationPool pool({.kept = 1, .normal = 2, .most = 4, .idle_end = std::chrono::hours(1)});
    Blockers calls;
    calls.post(pool, 3);
    ASSERT_TRUE(wait_until([&] { return calls.running == 2; }));
    std::atomic<int> checks{0};
    pool.post([&] { ++checks; }, urgent);
    EXPECT_TRUE(wait_until([&] { return checks == 1; })) << "the check waited behind the calls";

    Blockers stuck_checks;
    stuck_checks.post(pool, 2, urgent);
    ASSERT_TRUE(wait_until([&] { return stuck_checks.running == 2; }));
    EXPECT_EQ(pool.threads(), 4u);
    pool.post([&] { ++checks; }, urgent);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(checks, 1) << "no thread was left";
    EXPECT_EQ(calls.running, 2) << "the third call waits for one of the first two";

    // The first thread to become free takes the waiting check before the waiting call.
    stuck_checks.release.set_value();
    EXPECT_TRUE(wait_until([&] { return checks == 2; }));
    calls.release.set_value();
    EXPECT_TRUE(wait_until([&] { return calls.running == 0 && pool.wait_idle_until(std::chrono::steady_clock::now()); }));
    EXPECT_EQ(pool.threads(), 4u);
}

// Threads that stay idle end, down to the kept ones; a call after that still runs.
TEST(InvocationPoolTest, IdleThreadsEndDownToTheKeptOnes) {
    InvocationPool pool({.kept = 2, .normal = 8, .most = 8, .idle_end = std::chrono::milliseconds(50)});
    Blockers blockers;
    blockers.post(pool, 6);
    ASSERT_TRUE(wait_until([&] { return blockers.running == 6; }));
    EXPECT_EQ(pool.threads(), 6u);
    blockers.release.set_value();
    EXPECT_TRUE(wait_until([&] { return pool.threads() == 2; })) << pool.threads() << " threads";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(pool.threads(), 2u) << "a kept thread ended";
    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The end of the program waits a bounded time for the calls; this says whether they
// all ended in it.
TEST(InvocationPoolTest, WaitIdleUntilSaysWhetherEveryTaskHasEnded) {
    InvocationPool pool;
    EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now()));
    Blockers blockers;
    blockers.post(pool, 2);
    ASSERT_TRUE(wait_until([&] { return blockers.running == 2; }));
    EXPECT_FALSE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    std::thread releaser([&] { blockers.release.set_value(); });
    EXPECT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + test_support::kWait));
    releaser.join();
}

}  // namespace
}  // namespace corbelwick::runtime
