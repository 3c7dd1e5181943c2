// The real Secret Service: run under scripts/with-test-services (a private D-Bus session
// with an unlocked gnome-keyring). Without a session bus these tests skip.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "common/uuid.hpp"
#include "platform/keystore/secret_service_key_store.hpp"

namespace corbelwick::platform {
namespace {

class SecretServiceKeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
    }
    // Each test has a service name of its own, so parallel runs never see each other's items.
    std::string const service_ = "tamarox.corbelwick.test-" + new_uuid_v4();
};

TEST_F(SecretServiceKeyStoreTest, StoresReadsAndReplaces) {
    SecretServiceKeyStore store(service_);
    auto absent = store.read("local-device:u1");
    ASSERT_TRUE(absent.has_value()) << absent.error().message;
    EXPECT_FALSE(absent->has_value());

    std::string const first = R"({"id":"d1","user_id":"u1","token":"t\"ö","api_base":"https://x"})";
    auto stored = store.store("local-device:u1", first);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    auto read = store.read("local-device:u1");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, first);

    ASSERT_TRUE(store.store("local-device:u1", "second").has_value());
    EXPECT_EQ(*store.read("local-device:u1").value(), "second");
}

TEST_F(SecretServiceKeyStoreTest, AccountsAndServicesAreSeparateItems) {
    SecretServiceKeyStore store(service_);
    SecretServiceKeyStore other(service_ + ".other");
    ASSERT_TRUE(store.store("local-device", "legacy").has_value());
    ASSERT_TRUE(store.store("local-device:u1", "per-account").has_value());
    EXPECT_EQ(*store.read("local-device").value(), "legacy");
    EXPECT_EQ(*store.read("local-device:u1").value(), "per-account");
    EXPECT_FALSE(store.read("local-device:u2").value().has_value());
    EXPECT_FALSE(other.read("local-device").value().has_value());
}

// An account name the Secret Service cannot carry as it is (a NUL byte, which would cut
// it short, or bytes that are not UTF-8) never reaches another account's item, and is
// never taken for an absent one.
TEST_F(SecretServiceKeyStoreTest, AccountNamesItCannotCarryAreErrors) {
    using namespace std::string_literals;
    SecretServiceKeyStore store(service_);
    ASSERT_TRUE(store.store("local-device:u1", "victim").has_value());
    std::string const accounts[] = {"local-device:u1\0other"s, "local-device:\xff"s};
    for (auto const& account : accounts) {
        SCOPED_TRACE(account);
        auto read = store.read(account);
        EXPECT_FALSE(read.has_value()) << (read.has_value() && *read ? **read : "absent");
        EXPECT_FALSE(store.store(account, "intruder").has_value());
    }
    EXPECT_EQ(*store.read("local-device:u1").value(), "victim");
    SecretServiceKeyStore cut("tamarox.corbelwick\0other"s);
    EXPECT_FALSE(cut.read("local-device:u1").has_value());
}

// Without a session bus there is no Secret Service either: every call says one is
// needed, never "no item". Runs in a fresh process (the death-test child), so no earlier
// connection to the real bus is reused; it needs no bus at all.
TEST(SecretServiceUnavailable, WithoutASessionBusEveryCallSaysOneIsNeeded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corbelwick-bus", 1);
            SecretServiceKeyStore store("tamarox.corbelwick.test-unavailable");
            auto read = store.read("local-device:u1");
            auto stored = store.store("local-device:u1", "x");
            auto prepared = store.prepare_store();
            std::string const needed = key_store_error::kUnavailable;
            bool errors = !read.has_value() && read.error().message == needed && !stored.has_value() &&
                          stored.error().message == needed && !prepared.has_value() &&
                          prepared.error().message == needed;
            std::_Exit(errors ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corbelwick::platform
