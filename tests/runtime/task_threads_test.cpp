#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "runtime/task_threads.hpp"
#include "support/wait.hpp"

namespace corbelwick::runtime {
namespace {

TEST(TaskThreadsTest, EachTaskRunsOnAThreadOfItsOwnAndIsCountedUntilItEnds) {
    TaskThreads threads;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(threads.spawn([&, released] {
        ran_on.set_value(std::this_thread::get_id());
        released.wait();
    }));
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(threads.running(), 1u);
    EXPECT_FALSE(threads.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    release.set_value();
    EXPECT_TRUE(threads.wait_idle_until(std::chrono::steady_clock::now() + test_support::kWait));
}

// Without a thread the task fails, unrun, with a text that says why; it never runs on
// the caller's thread, which may be the event loop the task would wait for.
TEST(TaskThreadsTest, WhenNoThreadCanBeMadeTheTaskFailsUnrunAndLetsGoOfWhatItHolds) {
    TaskThreads threads([](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    });
    bool ran = false;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    auto started = threads.spawn([&ran, held = std::move(held)] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "cannot start a thread for the task: " + Error::from_os(EAGAIN).message);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(threads.running(), 0u);
    EXPECT_TRUE(threads.wait_idle_until(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace corbelwick::runtime
