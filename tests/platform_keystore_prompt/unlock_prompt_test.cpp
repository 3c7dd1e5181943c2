// The Secret Service as desktops have it: a login keyring locked behind the desktop's
// unlock prompt, or no Secret Service at all. The tests run their own session bus,
// gnome-keyring and prompter (support/secret_service), which answers or dismisses each
// prompt.

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "common/uuid.hpp"
#include "platform/keystore/secret_service_key_store.hpp"
#include "support/secret_service/private_secret_service.hpp"

namespace corbelwick::platform {
namespace {

using test_support::KeyringDaemon;
using test_support::Prompter;

// gnome-keyring's warning when it cannot decrypt the password its prompter sent.
constexpr char kUnreadablePassword[] = "couldn't create new collection: Cannot import an invalid key";

::testing::Environment* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(test_support::private_session_bus_environment());

class UnlockPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(prompter_.bus_name().empty()) << "the mock prompter did not start";
        ASSERT_TRUE(keyring_.start()) << "gnome-keyring-daemon did not start";
    }

    void lock() { ASSERT_TRUE(keyring_.lock_default_collection()); }

    Prompter prompter_;
    KeyringDaemon keyring_{prompter_.bus_name()};
    SecretServiceKeyStore store_{"tamarox.corbelwick.test-" + new_uuid_v4()};
};

TEST_F(UnlockPromptTest, CredentialsAreWrittenAndReadAfterTheUnlockPrompt) {
    lock();
    prompter_.answer_with(KeyringDaemon::kPassword);
    auto stored = store_.store("local-device:u1", "credentials");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
    EXPECT_FALSE(keyring_.default_collection_locked());

    lock();
    prompter_.answer_with(KeyringDaemon::kPassword);
    auto read = store_.read("local-device:u1");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, "credentials");
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
}

// An item that does not exist is only absent once the store is open: the prompt comes
// first, and enrolment then stores into the collection it unlocked.
TEST_F(UnlockPromptTest, AnAbsentItemIsReportedOnlyAfterTheUnlock) {
    lock();
    prompter_.answer_with(KeyringDaemon::kPassword);
    auto read = store_.read("local-device:u1");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->has_value());
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
    EXPECT_FALSE(keyring_.default_collection_locked());
}

TEST_F(UnlockPromptTest, ADismissedPromptIsTheLockedErrorAndStoresNothing) {
    ASSERT_TRUE(store_.store("local-device:u1", "kept").has_value());
    lock();

    prompter_.dismiss();
    auto read = store_.read("local-device:u1");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, key_store_error::kLocked);

    prompter_.dismiss();
    auto absent = store_.read("local-device:u2");
    ASSERT_FALSE(absent.has_value()) << "a locked store passed for an empty one";
    EXPECT_EQ(absent.error().message, key_store_error::kLocked);

    prompter_.dismiss();
    auto replaced = store_.store("local-device:u1", "replaced");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().message, key_store_error::kLocked);

    prompter_.dismiss();
    auto added = store_.store("local-device:u2", "added");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message, key_store_error::kLocked);

    prompter_.dismiss();
    auto prepared = store_.prepare_store();
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message, key_store_error::kLocked);
    EXPECT_FALSE(prompter_.expecting());
    EXPECT_TRUE(keyring_.default_collection_locked());

    // Opened again, the store holds what it held before.
    prompter_.answer_with(KeyringDaemon::kPassword);
    EXPECT_EQ(*store_.read("local-device:u1").value(), "kept");
    EXPECT_FALSE(store_.read("local-device:u2").value().has_value());
}

TEST_F(UnlockPromptTest, WithoutASecretServiceEveryCallSaysOneIsNeededUntilItIsBack) {
    keyring_.stop();
    auto read = store_.read("local-device:u1");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, key_store_error::kUnavailable);
    auto stored = store_.store("local-device:u1", "x");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message, key_store_error::kUnavailable);
    auto prepared = store_.prepare_store();
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message, key_store_error::kUnavailable);

    ASSERT_TRUE(keyring_.start());
    ASSERT_TRUE(store_.prepare_store().has_value());
    auto again = store_.store("local-device:u1", "credentials");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*store_.read("local-device:u1").value(), "credentials");
}

// A desktop that never made a login keyring has no default collection: the first store
// has the service create one, asking the user for its password, before anything is kept.
TEST_F(UnlockPromptTest, WithoutALoginKeyringTheStoreCreatesOneThroughThePrompt) {
    keyring_.stop();
    KeyringDaemon fresh(prompter_.bus_name());
    ASSERT_TRUE(fresh.start(KeyringDaemon::Login::none));
    auto absent = store_.read("local-device:u1");
    ASSERT_TRUE(absent.has_value()) << absent.error().message;
    EXPECT_FALSE(absent->has_value());

    prompter_.dismiss();
    auto prepared = store_.prepare_store();
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message, key_store_error::kLocked);
    EXPECT_FALSE(prompter_.expecting());

    prompter_.answer_with("new-keyring-password");
    auto created = store_.prepare_store();
    // gnome-keyring 42 and gcr 3's prompter derive the key that carries the password from
    // one shared Diffie-Hellman value, the daemon with its leading zero bytes, gcr without
    // them: when the value starts with a zero byte (one exchange in 256) their keys
    // differ, the daemon cannot read the password it was sent and dismisses the prompt,
    // saying so. A user who answers again gets a new exchange; so does the test, for that
    // alone.
    if (!created && fresh.log().find(kUnreadablePassword) != std::string::npos) {
        prompter_.answer_with("new-keyring-password");
        created = store_.prepare_store();
    }
    ASSERT_TRUE(created.has_value()) << created.error().message << "; the daemon said:\n" << fresh.log();
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
    auto stored = store_.store("local-device:u1", "credentials");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(*store_.read("local-device:u1").value(), "credentials");
}

// The prompt waits for the user: on the thread that runs the windows it would freeze
// them, so the store refuses to run there.
TEST_F(UnlockPromptTest, RefusedOnTheMainLoopThread) {
    GMainContext* main_context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(main_context));
    auto read = store_.read("local-device:u1");
    auto stored = store_.store("local-device:u1", "x");
    g_main_context_release(main_context);
    EXPECT_FALSE(read.has_value());
    EXPECT_FALSE(stored.has_value());
    EXPECT_FALSE(store_.read("local-device:u1").value().has_value());
}

}  // namespace
}  // namespace corbelwick::platform
