#include <gtest/gtest.h>

#include "platform/keystore/memory_key_store.hpp"

namespace corbelwick::platform {
namespace {

TEST(MemoryKeyStore, AbsentStoredReplaced) {
    MemoryKeyStore store;
    auto absent = store.read("local-device:u1");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    ASSERT_TRUE(store.store("local-device:u1", "one").has_value());
    ASSERT_TRUE(store.store("local-device:u1", "two").has_value());
    EXPECT_EQ(*store.read("local-device:u1").value(), "two");
    EXPECT_FALSE(store.read("local-device").value().has_value());
    EXPECT_EQ(store.reads("local-device:u1"), 2);
    EXPECT_EQ(store.stores("local-device:u1"), 2);
}

TEST(MemoryKeyStore, ScriptedFaultsAreErrorsNeverAbsent) {
    MemoryKeyStore store;
    store.put("a", "bytes");
    store.set_locked(true);
    ASSERT_FALSE(store.read("a").has_value());
    EXPECT_EQ(store.read("missing").error().message, key_store_error::kLocked);
    EXPECT_EQ(store.store("a", "new").error().message, key_store_error::kLocked);
    EXPECT_EQ(store.prepare_store().error().message, key_store_error::kLocked);
    store.set_locked(false);
    EXPECT_TRUE(store.prepare_store().has_value());
    store.fail_prepares(key_store_error::kUnavailable);
    EXPECT_EQ(store.prepare_store().error().message, key_store_error::kUnavailable);
    EXPECT_EQ(store.prepares(), 3);
    EXPECT_EQ(store.item("a"), "bytes");

    store.fail_reads("a", "the Secret Service is not running");
    store.fail_stores("b", "no default collection");
    EXPECT_EQ(store.read("a").error().message, "the Secret Service is not running");
    EXPECT_EQ(store.store("b", "x").error().message, "no default collection");
    EXPECT_FALSE(store.item("b").has_value());
    EXPECT_TRUE(store.store("a", "fine").has_value());
    store.clear_faults();
    EXPECT_EQ(*store.read("a").value(), "fine");
}

}  // namespace
}  // namespace corbelwick::platform
