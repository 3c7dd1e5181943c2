// Enrolment and authentication against the Secret Service as desktops have it: a login
// keyring locked behind the desktop's prompt, or no Secret Service at all. The tests run
// their own session bus, gnome-keyring and prompter (support/secret_service).

#include <string>

#include "common/uuid.hpp"
#include "platform/keystore/secret_service_key_store.hpp"
#include "remote_host_enrolment/enrolment_fixture.hpp"
#include "support/secret_service/private_secret_service.hpp"

namespace corbelwick::remote_host::testing {
namespace {

using test_support::KeyringDaemon;
using test_support::Prompter;
namespace key_store_error = platform::key_store_error;

::testing::Environment* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(test_support::private_session_bus_environment());

class LockedKeyringTest : public EnrolmentTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(prompter_.bus_name().empty()) << "the mock prompter did not start";
        ASSERT_TRUE(keyring_.start()) << "gnome-keyring-daemon did not start";
        services_.key_store = store_;
        claim_answers(201, {{"id", "device-5"}, {"userId", "user-5"}, {"token", "token-5"}});
        session_answers(200, {{"ok", true}});
    }

    void lock() { ASSERT_TRUE(keyring_.lock_default_collection()); }
    std::string saved() const { return write_credentials({"device-5", "user-5", "token-5", service_.base_url()}); }

    Prompter prompter_;
    KeyringDaemon keyring_{prompter_.bus_name()};
    std::shared_ptr<platform::SecretServiceKeyStore> store_ =
        std::make_shared<platform::SecretServiceKeyStore>("tamarox.corbelwick.test-" + new_uuid_v4());
};

TEST_F(LockedKeyringTest, EnrolmentAndAuthenticationUnlockThroughThePrompt) {
    lock();
    prompter_.answer_with(KeyringDaemon::kPassword);
    auto enrolled = remote_->enroll(services_, "ticket-1");
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error().message;
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
    EXPECT_EQ(*store_->read("local-device:user-5").value(), saved());

    remote_->disconnect();
    lock();
    prompter_.answer_with(KeyringDaemon::kPassword);
    auto answer = remote_->authenticate(services_, "ticket-2", "user-5");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, json({{"ok", true}}));
    EXPECT_FALSE(prompter_.expecting()) << "no prompt was shown";
    EXPECT_EQ(last_request_to(kSessionPath).header("authorization"), "Bearer token-5");
    EXPECT_EQ(requests_to(kClaimPath), 1u);
}

// A dismissed prompt is the locked error: no claim spends the ticket, nothing is stored,
// and an authentication never takes the locked store for one without credentials (which
// would enrol a second device for the account).
TEST_F(LockedKeyringTest, ADismissedPromptSendsNoClaimAndStoresNothing) {
    lock();
    prompter_.dismiss();
    auto enrolled = remote_->enroll(services_, "ticket-1");
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error().message, std::string("Keychain enrollment failed: ") + key_store_error::kLocked);

    prompter_.dismiss();
    auto authenticated = remote_->authenticate(services_, "ticket-2", "user-5");
    ASSERT_FALSE(authenticated.has_value());
    EXPECT_EQ(authenticated.error().message, std::string("Keychain access failed: ") + key_store_error::kLocked);

    EXPECT_FALSE(prompter_.expecting());
    EXPECT_EQ(requests_to(kClaimPath), 0u);
    EXPECT_EQ(remote_->status(), RemoteStatus{});
    EXPECT_TRUE(keyring_.default_collection_locked());
    prompter_.answer_with(KeyringDaemon::kPassword);
    EXPECT_FALSE(store_->read("local-device:user-5").value().has_value());
}

TEST_F(LockedKeyringTest, WithoutASecretServiceThePageIsToldOneIsNeededAndTheNextAttemptWorks) {
    keyring_.stop();
    auto const needed = std::string(key_store_error::kUnavailable);
    auto enrolled = remote_->enroll(services_, "ticket-1");
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error().message, "Keychain enrollment failed: " + needed);
    auto authenticated = remote_->authenticate(services_, "ticket-2", "user-5");
    ASSERT_FALSE(authenticated.has_value());
    EXPECT_EQ(authenticated.error().message, "Keychain access failed: " + needed);
    EXPECT_EQ(requests_to(kClaimPath), 0u);
    EXPECT_EQ(remote_->status(), RemoteStatus{});

    // The service is back: the page's next attempt enrols one device, and only one.
    ASSERT_TRUE(keyring_.start());
    auto again = remote_->authenticate(services_, "ticket-3", "user-5");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, json({{"needsProof", true}}));
    EXPECT_EQ(requests_to(kClaimPath), 1u);
    EXPECT_EQ(*store_->read("local-device:user-5").value(), saved());
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
