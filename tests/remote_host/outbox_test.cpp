#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "link_fixture.hpp"
#include "runtime/runtime.hpp"
#include "remote_host/socket/session_channels.hpp"

namespace corbelwick::remote_host {
namespace {

using test_support::wait_until;
namespace asio = boost::asio;

// One push as a task of its own; `done` counts pushes that returned, `queued` the ones
// that were queued.
asio::awaitable<void> push_one(std::shared_ptr<Outbox> outbox, OutboxEntry entry, std::atomic<int>* done,
                               std::atomic<int>* queued) {
    bool ok = co_await outbox->push(std::move(entry));
    if (ok) ++*queued;
    ++*done;
}

OutboxEntry entry_with_lease(local_host::Admission const& gate, int n) {
    auto lease = gate.enter();
    return OutboxEntry{std::to_string(n), std::make_shared<local_host::Lease>(std::move(lease).value())};
}

bool idle(local_host::Admission const& gate) {
    auto maintenance = gate.drain();
    return maintenance.has_value() && maintenance->idle();
}

TEST(Outbox, HoldsThirtyTwoThenMakesTasksWaitAndClosingReleasesEveryLease) {
    runtime::Runtime runtime(1, runtime::InvocationPool::Limits::fixed(1));
    local_host::Admission gate;
    auto outbox = std::make_shared<Outbox>(runtime.executor());
    std::atomic<int> done{0}, queued{0};
    for (int i = 0; i < 34; ++i) {
        auto entry = entry_with_lease(gate, i);
        asio::co_spawn(runtime.executor(), push_one(outbox, std::move(entry), &done, &queued), asio::detached);
    }
    ASSERT_TRUE(wait_until([&] { return done == 32; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done, 32);  // two wait for room

    // Taking one lets the oldest waiting task in; entries come out in order.
    auto first = outbox->try_pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message, "0");
    first.reset();
    ASSERT_TRUE(wait_until([&] { return done == 33; }));

    // The session ends: the last waiting push fails, queued entries are dropped, and
    // no lease outlives them.
    outbox->close();
    ASSERT_TRUE(wait_until([&] { return done == 34; }));
    EXPECT_EQ(queued, 33);
    EXPECT_FALSE(outbox->try_pop());
    EXPECT_TRUE(wait_until([&] { return idle(gate); }));

    // A push after the end is refused at once and drops its lease.
    auto late = entry_with_lease(gate, 99);
    asio::co_spawn(runtime.executor(), push_one(outbox, std::move(late), &done, &queued), asio::detached);
    ASSERT_TRUE(wait_until([&] { return done == 35; }));
    EXPECT_EQ(queued, 33);
    EXPECT_TRUE(wait_until([&] { return idle(gate); }));
}

TEST(Outbox, TryPushQueuesWhileThereIsRoomAndLeavesTheEntryWithTheCallerWhenFull) {
    runtime::Runtime runtime(1, runtime::InvocationPool::Limits::fixed(1));
    local_host::Admission gate;
    auto outbox = std::make_shared<Outbox>(runtime.executor());
    for (int i = 0; i < 32; ++i) {
        auto entry = entry_with_lease(gate, i);
        ASSERT_EQ(outbox->try_push(entry), Outbox::Offer::queued);
    }
    auto full = entry_with_lease(gate, 32);
    EXPECT_EQ(outbox->try_push(full), Outbox::Offer::full);
    EXPECT_EQ(full.message, "32");
    EXPECT_TRUE(full.lease);
    EXPECT_EQ(outbox->try_pop()->message, "0");
    EXPECT_EQ(outbox->try_push(full), Outbox::Offer::queued);

    outbox->close();
    auto late = entry_with_lease(gate, 99);
    EXPECT_EQ(outbox->try_push(late), Outbox::Offer::closed);
    EXPECT_FALSE(late.lease) << "a closed outbox drops the entry";
    EXPECT_TRUE(wait_until([&] { return idle(gate); }));
}

TEST(DispatchGate, LetsTasksThroughOneAtATimeInTheOrderTheyAsked) {
    auto gate = std::make_shared<DispatchGate>();
    std::vector<int> started;
    std::shared_ptr<DispatchGate> held;
    for (int i = 0; i < 3; ++i)
        gate->enter([&, i](std::shared_ptr<DispatchGate> permit) {
            started.push_back(i);
            held = std::move(permit);
        });
    EXPECT_EQ(started, (std::vector<int>{0}));  // the first at once, on this thread
    std::exchange(held, nullptr)->release();
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    std::exchange(held, nullptr)->release();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    std::exchange(held, nullptr)->release();

    // Free again: the next task starts at once.
    gate->enter([&](std::shared_ptr<DispatchGate>) { started.push_back(3); });
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DispatchGate, AGateNobodyHoldsDropsTheTasksThatWait) {
    auto gate = std::make_shared<DispatchGate>();
    std::weak_ptr<DispatchGate> watched = gate;
    auto waiting = std::make_shared<int>(0);
    std::weak_ptr<int> waiting_task = waiting;
    gate->enter([](std::shared_ptr<DispatchGate>) {});  // takes the permit and never gives it back
    gate->enter([waiting = std::move(waiting)](std::shared_ptr<DispatchGate>) { ADD_FAILURE() << "never started"; });
    EXPECT_FALSE(waiting_task.expired());
    gate.reset();
    EXPECT_TRUE(watched.expired()) << "a queued task holds no reference to its gate";
    EXPECT_TRUE(waiting_task.expired());
}

}  // namespace
}  // namespace corbelwick::remote_host
