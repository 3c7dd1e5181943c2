#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "local_host_probe.hpp"
#include "remote_host/invocations/invocation_task.hpp"
#include "remote_host/protocol/client_message.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace corbelwick::remote_host {
namespace {

using namespace std::chrono_literals;

class StillWanted : public ::testing::Test {
protected:
    StillWanted() {
        auto opened = local_host::LocalHost::open(dir_.path() / "data");
        EXPECT_TRUE(opened.has_value());
        link_->host = opened.value();
        link_->clock = clock_;
        link_->generation = 3;
        task_.link = link_;
        task_.own_generation = 3;
        task_.call.id = "call-1";
        now_ = static_cast<std::uint64_t>(unix_millis(clock_->wall_now()));
    }

    test_support::TempDir dir_{"cw-wanted"};
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<LinkState> link_ = std::make_shared<LinkState>();
    InvocationTask task_;
    std::uint64_t now_ = 0;
};

TEST_F(StillWanted, DeadlineIsCompareInWholeMillisecondsOfTheWallClock) {
    task_.call.deadline_ms = now_;
    EXPECT_FALSE(still_wanted(task_));  // due this very millisecond: expired
    task_.call.deadline_ms = now_ + 1;
    EXPECT_TRUE(still_wanted(task_));
    clock_->advance(999us);  // still the same millisecond
    EXPECT_TRUE(still_wanted(task_));
    clock_->advance(1us);
    EXPECT_FALSE(still_wanted(task_));
}

TEST_F(StillWanted, ClockBefore1970CountsAsExpired) {
    task_.call.deadline_ms = UINT64_MAX;
    clock_->set_wall(from_unix_millis(-5));
    EXPECT_FALSE(still_wanted(task_));
}

TEST_F(StillWanted, StopAndGenerationEachExpireTheCall) {
    task_.call.deadline_ms = now_ + 60000;
    ASSERT_TRUE(still_wanted(task_));

    link_->stopped = true;
    EXPECT_FALSE(still_wanted(task_));
    link_->stopped = false;

    link_->generation = 4;
    EXPECT_FALSE(still_wanted(task_));
    link_->generation = 3;
    EXPECT_TRUE(still_wanted(task_));
}

// One session's side of its invocation tasks: a local host behind the probe, a runtime,
// the session's two gates and its outbox. The tests answer the actions they call.
class InvocationTasks : public ::testing::Test {
protected:
    explicit InvocationTasks(unsigned invocation_threads = 1) : runtime_(1, runtime::InvocationPool::Limits::fixed(invocation_threads)) {
        auto opened = local_host::LocalHost::open(dir_.path() / "data");
        EXPECT_TRUE(opened.has_value());
        local_ = opened.value();
        probe_ = std::make_shared<testing::LocalHostProbe>(local_);
        link_->host = probe_;
        link_->clock = std::make_shared<SystemClock>();
        link_->runtime = &runtime_;
    }

    // Admits the call and starts its task, as the session does once "accepted" is written.
    void start(std::string const& id, std::string const& action) {
        auto lease = link_->host->admission().enter();
        ASSERT_TRUE(lease.has_value());
        auto const deadline = static_cast<std::uint64_t>(unix_millis(std::chrono::system_clock::now())) + 600'000;
        start_invocation({{id, "u", "t", action, nullptr, deadline}, gate_, link_, 0, outbox_,
                          std::make_shared<local_host::Lease>(std::move(lease).value()), check_lane_});
    }

    // The next result the session would write.
    std::string next_result() {
        std::optional<OutboxEntry> entry;
        EXPECT_TRUE(test_support::wait_until([&] { return (entry = outbox_->try_pop()).has_value(); }));
        return entry ? entry->message : std::string();
    }

    test_support::TempDir dir_{"cw-task"};
    runtime::Runtime runtime_;
    std::shared_ptr<local_host::LocalHost> local_;
    std::shared_ptr<testing::LocalHostProbe> probe_;
    std::shared_ptr<LinkState> link_ = std::make_shared<LinkState>();
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>(runtime_.executor());
    std::shared_ptr<DispatchGate> gate_ = std::make_shared<DispatchGate>();
    std::shared_ptr<DispatchGate> check_lane_ = std::make_shared<DispatchGate>();
};

// A call the service cancelled before it ran is refused by the local host at its door and
// answered as a call the link no longer wants; a repeat of a finished call too, once
// cancelled. A search stopped while it ran is cancelled as well, but it did run: its own
// text goes out.
TEST_F(InvocationTasks, ACallCancelledBeforeItRunsIsAnsweredExpiredAndNeverJournaled) {
    probe_->cancel_invocation("cancelled");
    start("cancelled", "workspace.ensure");
    EXPECT_EQ(next_result(), failure_message("cancelled", "CALL_EXPIRED"));
    EXPECT_FALSE(testing::journaled(*local_, "cancelled"));

    start("done", "workspace.check");
    EXPECT_EQ(next_result(), R"({"id":"done","ok":true,"result":{"ready":true},"type":"result"})");
    probe_->cancel_invocation("done");
    start("done", "workspace.check");
    EXPECT_EQ(next_result(), failure_message("done", "CALL_EXPIRED"));

    probe_->answer("file.grep", [](local_host::Invocation const&) -> local_host::HostResult<nlohmann::json> {
        return local_host::HostError(local_host::codes::CALL_CANCELLED, local_host::texts::kSearchCancelled);
    });
    start("search", "file.grep");
    EXPECT_EQ(next_result(), failure_message("search", "CALL_CANCELLED: File search cancelled"));
    EXPECT_EQ(probe_->calls("cancelled") + probe_->calls("done") + probe_->calls("search"), 4);
    outbox_->close();
}

// With 32 results waiting to be written, a finished task waits for room without holding a
// blocking thread, and keeps the dispatch permit: the next call of the session starts
// only once the result before it is queued.
TEST_F(InvocationTasks, AFullOutboxKeepsTheResultAndThePermitUntilThereIsRoom) {
    std::atomic<int> dispatched{0};
    auto const ran = [&](local_host::Invocation const& call) -> local_host::HostResult<nlohmann::json> {
        ++dispatched;
        return nlohmann::json{{"ran", call.action}};
    };
    probe_->answer("file.read", ran);
    probe_->answer("workspace.check", ran);
    for (int i = 0; i < 32; ++i) {
        OutboxEntry filler{"earlier", nullptr};
        ASSERT_EQ(outbox_->try_push(filler), Outbox::Offer::queued);
    }
    start("a", "file.read");
    start("b", "file.read");
    ASSERT_TRUE(test_support::wait_until([&] { return dispatched == 1; }));
    // The one blocking thread is free again: a call that passes the gate runs on it.
    start("c", "workspace.check");
    ASSERT_TRUE(test_support::wait_until([&] { return dispatched == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dispatched, 2) << "b waits for the gate while a's result waits for room";

    // Taking the entries out in order: a's result follows the earlier ones, then b runs.
    std::vector<std::string> written;
    ASSERT_TRUE(test_support::wait_until([&] {
        while (auto entry = outbox_->try_pop())
            if (entry->message != "earlier") written.push_back(entry->message);
        return written.size() == 3;
    }));
    EXPECT_EQ(dispatched, 3);
    auto const result = [](std::string const& id, std::string const& action) {
        return R"({"id":")" + id + R"(","ok":true,"result":{"ran":")" + action + R"("},"type":"result"})";
    };
    // The check's result may come before or after a's: it waited for room beside it.
    EXPECT_EQ(written.back(), result("b", "file.read"));
    EXPECT_NE(std::find(written.begin(), written.end(), result("a", "file.read")), written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), result("c", "workspace.check")), written.end());
    outbox_->close();
}

// Four blocking threads, so that checks could run side by side were they let through.
class InvocationTasksOnFourThreads : public InvocationTasks {
protected:
    InvocationTasksOnFourThreads() : InvocationTasks(4) {}
};

// The session's checks pass its dispatch gate (a long call holds it) and take the check
// lane: they run one at a time, in the order they came, while the call still runs.
TEST_F(InvocationTasksOnFourThreads, ChecksPassTheCallsButRunOneAtATimeInOrder) {
    std::promise<void> release_call;
    auto call_released = release_call.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> checks_running{0};
    std::atomic<int> most_checks_at_once{0};
    auto const answer = [&](local_host::Invocation const& call) -> local_host::HostResult<nlohmann::json> {
        {
            std::lock_guard lock(mutex);
            order.push_back(call.id);
        }
        if (call.action == "file.read") {
            if (call.id == "a") call_released.wait();
            return nlohmann::json::object();
        }
        int const now = ++checks_running;
        int seen = most_checks_at_once.load();
        while (now > seen && !most_checks_at_once.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);  // room for a second check to overlap, were it let through
        --checks_running;
        return nlohmann::json{{"ready", true}};
    };
    probe_->answer("file.read", answer);
    probe_->answer("workspace.check", answer);
    auto dispatched = [&] {
        std::lock_guard lock(mutex);
        return order.size();
    };
    start("a", "file.read");
    ASSERT_TRUE(test_support::wait_until([&] { return dispatched() == 1; }));
    start("b", "file.read");
    for (auto id : {"c1", "c2", "c3", "c4", "c5"}) start(id, "workspace.check");
    ASSERT_TRUE(test_support::wait_until([&] { return dispatched() == 6; })) << "the checks waited for the call";
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c1", "c2", "c3", "c4", "c5"}));
    EXPECT_EQ(most_checks_at_once, 1);

    release_call.set_value();
    ASSERT_TRUE(test_support::wait_until([&] { return dispatched() == 7; }));
    EXPECT_EQ(order.back(), "b");
    std::size_t results = 0;
    ASSERT_TRUE(test_support::wait_until([&] {
        while (outbox_->try_pop()) ++results;
        return results == 7;
    }));
    outbox_->close();
}

}  // namespace
}  // namespace corbelwick::remote_host
