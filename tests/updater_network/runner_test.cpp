#include "updater/network/runner.hpp"

#include "updater_support/manual_time.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corbelwick::updater::network {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

Failure retryable(std::optional<std::chrono::seconds> retry_after = std::nullopt) {
    Failure failure;
    failure.code = "UPDATE_HTTP_503";
    failure.kind = kinds::kHttp;
    failure.http_status = 503;
    failure.retry_after = retry_after;
    failure.retryable = true;
    return failure;
}

struct RunnerTest : ::testing::Test {
    test_support::TempDir dir;
    ManualClock clock;
    fixtures::ClockSleeper sleeper{clock};
    Journal journal{dir / "updater.log", clock, [](std::string_view) {}};
    std::uint8_t jitter = 0;
    RunnerServices services{clock, sleeper, [this] { return jitter; }};
    std::atomic<bool> cancel{false};
    Operation operation = Operation::start(50s, clock);

    RequestPolicy policy(std::uint32_t attempts = 3, std::chrono::milliseconds timeout = 15s) {
        return RequestPolicy{timeout, 1s, attempts, &journal, operation, phases::kMetadata, &cancel};
    }
    std::vector<json> lines() { return fixtures::journal_lines(dir / "updater.log"); }
    // Each attempt answers the next scripted outcome; a missing one hangs until stopped.
    Attempt<int> scripted(std::vector<Result<int, Failure>> outcomes, int* calls) {
        return [this, outcomes, calls](AttemptContext const& context) -> Result<int, Failure> {
            auto index = static_cast<std::size_t>((*calls)++);
            if (index < outcomes.size()) return outcomes[index];
            while (!context.should_stop()) sleeper.sleep_for(100ms);
            return Failure::terminal("HUNG");
        };
    }
};

TEST_F(RunnerTest, CancelledOrExpiredBeforeTheFirstAttemptWritesNothing) {
    int calls = 0;
    cancel = true;
    auto cancelled = run(policy(), services, scripted({1}, &calls));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "UPDATE_CANCELLED");
    EXPECT_EQ(cancelled.error().kind, kinds::kPolicy);

    cancel = false;
    clock.advance(50s);
    auto expired = run(policy(), services, scripted({1}, &calls));
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().code, "UPDATE_BUDGET_EXHAUSTED");

    auto no_attempts = run(policy(0), services, scripted({1}, &calls));
    ASSERT_FALSE(no_attempts);
    EXPECT_EQ(no_attempts.error().code, "UPDATE_BUDGET_EXHAUSTED");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(RunnerTest, SuccessOnTheFirstOrSecondAttemptTellsWhetherItRecovered) {
    int calls = 0;
    auto first = run(policy(), services, scripted({7}, &calls));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 7);
    calls = 0;
    jitter = 17;
    auto second = run(policy(), services, scripted({retryable(), 8}, &calls));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 8);
    auto l = lines();
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[1]["outcome"], "succeeded");
    EXPECT_EQ(l[1]["recovered"], false);
    EXPECT_EQ(l[3]["outcome"], "failed");
    EXPECT_EQ(l[3]["delayMs"], 1017);
    EXPECT_EQ(l[3]["retry"], true);
    EXPECT_EQ(l[3]["httpStatus"], 503);
    EXPECT_EQ(l[4]["attempt"], 2);
    EXPECT_EQ(l[5]["recovered"], true);
    for (auto const& line : l) {
        EXPECT_EQ(line["operationId"], operation.id);
        EXPECT_EQ(line["phase"], "metadata");
    }
    EXPECT_EQ(sleeper.slept(), 1017ms);
}

TEST_F(RunnerTest, AHangingAttemptIsCutAtItsTimeoutThenAtTheBudget) {
    int calls = 0;
    jitter = 255;
    auto result = run(policy(), services, scripted({}, &calls));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "UPDATE_NETWORK: timeout (operation timed out)");
    EXPECT_TRUE(result.error().retryable);
    auto l = lines();
    ASSERT_EQ(l.size(), 6u);
    // 0-15 s, wait 1.255 s, 16.255-31.255 s, wait 2.255 s, 33.51-48.51 s: within the budget.
    std::vector<json> expected_delays = {1255, 2255, nullptr};
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto const& failed = l[static_cast<std::size_t>(attempt * 2 + 1)];
        EXPECT_EQ(failed["errorCode"], "UPDATE_NETWORK");
        EXPECT_EQ(failed["kind"], "timeout");
        EXPECT_EQ(failed["causes"], json::array({"operation timed out"}));
        EXPECT_EQ(failed["elapsedMs"], 15000);
        EXPECT_EQ(failed["httpStatus"], nullptr);
        EXPECT_EQ(failed["delayMs"], expected_delays[static_cast<std::size_t>(attempt)]);
    }

    // A 20 s budget: the second attempt ends at the operation's deadline and is not retried.
    calls = 0;
    operation = Operation::start(20s, clock);
    jitter = 0;
    auto short_budget = run(policy(), services, scripted({}, &calls));
    ASSERT_FALSE(short_budget);
    auto s = lines();
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s[9]["elapsedMs"], 4000);
    EXPECT_EQ(s[9]["retry"], false);
    EXPECT_EQ(calls, 2);
}

TEST_F(RunnerTest, RetryAfterOnlyLengthensTheWaitAndNeverPastTheBudget) {
    struct Case {
        std::optional<std::chrono::seconds> retry_after;
        json delay;
        bool retry;
    };
    Case const cases[] = {
        {std::nullopt, 1000, true}, {0s, 1000, true}, {30s, 30000, true}, {120s, nullptr, false}, {47s, 47000, true},
        {49s, nullptr, false},  // 1 s + 49 s is not strictly before the deadline
        // Far past what the clock's nanoseconds hold: still longer than the budget.
        {std::chrono::seconds(9'223'372'036), nullptr, false},
        {std::chrono::seconds(9'223'372'037), nullptr, false},
        {std::chrono::seconds(18'446'744'074), nullptr, false},
        {std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 1000), nullptr, false},
        {std::chrono::seconds::max(), nullptr, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.retry_after ? c.retry_after->count() : -1);
        std::filesystem::remove(dir / "updater.log");
        operation = Operation::start(50s, clock);
        int calls = 0;
        auto result = run(policy(), services,
                          Attempt<int>([&](AttemptContext const&) -> Result<int, Failure> {
                              clock.advance(1s);
                              return calls++ == 0 ? Result<int, Failure>(retryable(c.retry_after)) : Result<int, Failure>(1);
                          }));
        auto l = lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[1]["retry"], c.retry);
        EXPECT_EQ(l[1]["delayMs"], c.delay);
        EXPECT_EQ(result.has_value(), c.retry);
    }
}

TEST_F(RunnerTest, LastAttemptAndTerminalFailuresAreNotRetried) {
    int calls = 0;
    auto last = run(policy(1), services, scripted({retryable()}, &calls));
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().code, "UPDATE_HTTP_503");
    calls = 0;
    auto terminal = run(policy(), services, scripted({Failure::terminal("UPDATE_WITHDRAWN")}, &calls));
    ASSERT_FALSE(terminal);
    EXPECT_EQ(terminal.error().code, "UPDATE_WITHDRAWN");
    EXPECT_EQ(calls, 1);
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1]["retry"], false);
    EXPECT_EQ(l[1]["delayMs"], nullptr);
    EXPECT_EQ(l[3]["kind"], "policy");
    EXPECT_EQ(l[3]["causes"], json::array());
}

TEST_F(RunnerTest, CancellationDuringTheWaitEndsTheRunWithOneLine) {
    int calls = 0;
    sleeper.after_sleep = [&] {
        if (sleeper.slept() >= 200ms) cancel = true;
    };
    auto result = run(policy(), services, scripted({retryable(), 1}, &calls));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "UPDATE_CANCELLED");
    EXPECT_EQ(calls, 1);
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[2]["outcome"], "cancelled");
    EXPECT_FALSE(l[2].contains("elapsedMs"));
    // The flag is looked at every 50 ms while waiting.
    EXPECT_EQ(sleeper.slept(), 200ms);
}

TEST_F(RunnerTest, CancellationWinsOverAResultReadyAtTheSameMoment) {
    auto result = run(policy(), services, Attempt<int>([&](AttemptContext const&) -> Result<int, Failure> {
                          cancel = true;
                          return 5;
                      }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "UPDATE_CANCELLED");
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1]["outcome"], "failed");
    EXPECT_EQ(l[1]["errorCode"], "UPDATE_CANCELLED");
    EXPECT_EQ(l[1]["retry"], false);
}

// The program's end stops every run, also one that has no cancel flag of its own (a
// check): a hanging attempt ends, and no retry follows.
TEST_F(RunnerTest, TheHaltEndsARunWithoutACancelFlag) {
    std::atomic<bool> halt{false};
    RunnerServices halting{clock, sleeper, [this] { return jitter; }, &halt};
    auto uncancellable = RequestPolicy{15s, 1s, 3, &journal, operation, phases::kMetadata, nullptr};
    int calls = 0;
    auto attempt = [&](AttemptContext const& context) -> Result<int, Failure> {
        ++calls;
        halt = true;  // the program ends while the attempt waits
        while (!context.should_stop()) sleeper.sleep_for(100ms);
        return retryable();
    };
    auto ended = run<int>(uncancellable, halting, attempt);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, "UPDATE_CANCELLED");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(run<int>(uncancellable, halting, attempt));
    EXPECT_EQ(calls, 1) << "a halted run starts no attempt";
}

TEST(Operation, ChildKeepsTheIdAndTheEarlierDeadline) {
    ManualClock clock;
    auto parent = Operation::start(1200s, clock);
    EXPECT_EQ(parent.id.size(), 36u);
    EXPECT_EQ(parent.id[14], '4');
    auto child = parent.child(50s, clock);
    EXPECT_EQ(child.id, parent.id);
    EXPECT_EQ(child.deadline, clock.monotonic_now() + 50s);
    clock.advance(1190s);
    EXPECT_EQ(parent.child(50s, clock).deadline, parent.deadline);
    EXPECT_NE(Operation::start(1s, clock).id, parent.id);
}

}  // namespace
}  // namespace corbelwick::updater::network
