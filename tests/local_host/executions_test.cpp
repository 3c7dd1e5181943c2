#include <gtest/gtest.h>

#include <vector>

#include "local_host/actions/executions.hpp"

namespace corbelwick::local_host {
namespace {

TEST(Executions, CancelOfAnIdleIdOnlyRecordsIt) {
    Executions registry;
    EXPECT_FALSE(registry.is_cancelled("call-1"));
    EXPECT_FALSE(registry.cancel("call-1"));
    EXPECT_TRUE(registry.is_cancelled("call-1"));
    registry.cancel_all();
    EXPECT_TRUE(registry.is_cancelled("call-1"));
    EXPECT_FALSE(registry.cancel("call-1"));  // twice is harmless
}

TEST(Executions, CancelSignalsTheRunningOperation) {
    Executions registry;
    auto running = registry.register_command("call-2");
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->stop_requested());
    EXPECT_TRUE(registry.cancel("call-2"));
    EXPECT_TRUE(running->stop_requested());
}

TEST(Executions, OperationRegisteredAfterItsCancelStartsStopped) {
    // The cancel came between the dispatch's check and the registration.
    Executions registry;
    EXPECT_FALSE(registry.cancel("late-command"));
    EXPECT_FALSE(registry.cancel("late-search"));
    auto command = registry.register_command("late-command");
    auto search = registry.register_search("late-search");
    auto other = registry.register_command("other");
    ASSERT_TRUE(command && search && other);
    EXPECT_TRUE(command->stop_requested());
    EXPECT_TRUE(search->stop_requested());
    EXPECT_FALSE(other->stop_requested());
}

TEST(Executions, CancelAllSignalsEveryFlagAndKeepsEntries) {
    Executions registry;
    auto a = registry.register_command("a");
    auto b = registry.register_search("b");
    ASSERT_TRUE(a && b);
    registry.cancel_all();
    EXPECT_TRUE(a->stop_requested());
    EXPECT_TRUE(b->stop_requested());
    EXPECT_EQ(registry.active_count(), 2u);
    EXPECT_FALSE(registry.is_cancelled("a"));
}

TEST(Executions, SearchIsRefusedAtFourButCommandsRegister) {
    Executions registry;
    std::vector<ExecutionRegistration> running;
    for (auto id : {"c1", "c2", "c3", "c4"})
        running.push_back(std::move(registry.register_command(id).value()));
    auto search = registry.register_search("s1");
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error().text(), "HOST_BUSY: Too many active file operations");
    EXPECT_EQ(registry.active_count(), 4u);

    auto fifth = registry.register_command("c5");
    ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(registry.active_count(), 5u);

    running.clear();
    EXPECT_EQ(registry.active_count(), 1u);
    EXPECT_TRUE(registry.register_search("s1").has_value());
}

TEST(Executions, EndingARegistrationRemovesOnlyItsOwnEntry) {
    Executions registry;
    auto first = registry.register_command("same");
    auto second = registry.register_command("same");  // replaces the first flag
    ASSERT_TRUE(first && second);
    EXPECT_EQ(registry.active_count(), 1u);
    { ExecutionRegistration gone = std::move(first.value()); }
    EXPECT_EQ(registry.active_count(), 1u);
    EXPECT_TRUE(registry.cancel("same"));
    EXPECT_TRUE(second->stop_requested());
}

}  // namespace
}  // namespace corbelwick::local_host
