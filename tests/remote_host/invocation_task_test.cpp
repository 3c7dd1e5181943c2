#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "remote_host/invocation_task.hpp"

namespace corbelwick::remote_host {
namespace {

using namespace std::chrono_literals;

class StillWanted : public ::testing::Test {
protected:
    StillWanted() {
        link_->clock = clock_;
        link_->executions = std::make_shared<local_host::Executions>();
        link_->generation = 3;
        task_.link = link_;
        task_.own_generation = 3;
        task_.call.id = "call-1";
        now_ = static_cast<std::uint64_t>(unix_millis(clock_->wall_now()));
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<LinkState> link_ = std::make_shared<LinkState>();
    InvocationTask task_;
    std::uint64_t now_ = 0;
};

TEST_F(StillWanted, DeadlineIsCompareInWholeMillisecondsOfTheWallClock) {
    task_.call.deadline = now_;
    EXPECT_FALSE(still_wanted(task_));  // due this very millisecond: expired
    task_.call.deadline = now_ + 1;
    EXPECT_TRUE(still_wanted(task_));
    clock_->advance(999us);  // still the same millisecond
    EXPECT_TRUE(still_wanted(task_));
    clock_->advance(1us);
    EXPECT_FALSE(still_wanted(task_));
}

TEST_F(StillWanted, ClockBefore1970CountsAsExpired) {
    task_.call.deadline = UINT64_MAX;
    clock_->set_wall(from_unix_millis(-5));
    EXPECT_FALSE(still_wanted(task_));
}

TEST_F(StillWanted, StopGenerationAndCancellationEachExpireTheCall) {
    task_.call.deadline = now_ + 60000;
    ASSERT_TRUE(still_wanted(task_));

    link_->stopped = true;
    EXPECT_FALSE(still_wanted(task_));
    link_->stopped = false;

    link_->generation = 4;
    EXPECT_FALSE(still_wanted(task_));
    link_->generation = 3;

    link_->executions->cancel("other");
    EXPECT_TRUE(still_wanted(task_));
    link_->executions->cancel("call-1");
    EXPECT_FALSE(still_wanted(task_));
}

}  // namespace
}  // namespace corbelwick::remote_host
