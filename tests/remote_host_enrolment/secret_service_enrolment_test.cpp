// Enrolment and authentication with the real Secret Service (scripts/with-test-services
// provides a private session bus with gnome-keyring); skipped without a session bus.

#include <cstdlib>

#include "common/uuid.hpp"
#include "enrolment_fixture.hpp"
#include "platform/keystore/secret_service_key_store.hpp"

namespace corbelwick::remote_host::testing {
namespace {

class SecretServiceEnrolmentTest : public EnrolmentTest {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
        services_.key_store = store_;
    }
    std::shared_ptr<platform::SecretServiceKeyStore> store_ =
        std::make_shared<platform::SecretServiceKeyStore>("tamarox.corbelwick.test-" + new_uuid_v4());
};

TEST_F(SecretServiceEnrolmentTest, EnrolThenAuthenticateWithTheSavedItem) {
    claim_answers(201, {{"id", "device-5"}, {"userId", "user-5"}, {"token", "token-5"}});
    ASSERT_TRUE(remote_->enroll(services_, "ticket-1").has_value());
    auto saved = store_->read("local-device:user-5");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(*saved, write_credentials({"device-5", "user-5", "token-5", service_.base_url()}));

    remote_->disconnect();
    session_answers(200, {{"ok", true}});
    auto answer = remote_->authenticate(services_, "ticket-2", "user-5");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(last_request_to(kSessionPath).header("authorization"), "Bearer token-5");
    EXPECT_EQ(requests_to(kClaimPath), 1u);
}

TEST_F(SecretServiceEnrolmentTest, LegacyItemIsCopiedToTheAccount) {
    auto legacy = write_credentials(credentials());
    ASSERT_TRUE(store_->store("local-device", legacy).has_value());
    session_answers(200, json::object());
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*store_->read("local-device:user-1").value(), legacy);
    EXPECT_EQ(*store_->read("local-device").value(), legacy);
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
