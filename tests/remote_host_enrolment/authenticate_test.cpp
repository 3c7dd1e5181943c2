#include "enrolment_fixture.hpp"

namespace corbelwick::remote_host::testing {
namespace {

TEST_F(EnrolmentTest, AuthenticationWithSavedCredentialsOpensANativeSession) {
    save("local-device:user-1", credentials());
    session_answers(200, {{"session", "ok"}, {"list", {1, 2}}});
    auto answer = remote_->authenticate(services_, "ticket-2", "user-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, json({{"session", "ok"}, {"list", {1, 2}}}));

    auto session = last_request_to(kSessionPath);
    EXPECT_EQ(session.header("authorization"), "Bearer token-1");
    EXPECT_EQ(session.body, json({{"name", "Test Computer"},
                                  {"ticket", "ticket-2"},
                                  {"workspaceBase", local_->workspace_base().string()}})
                                .dump());
    EXPECT_EQ(requests_to(kClaimPath), 0u);
    // Saved again, unchanged; the link runs for the credentials' identity.
    EXPECT_EQ(keys_->stores("local-device:user-1"), 1);
    EXPECT_EQ(keys_->item("local-device:user-1"), write_credentials(credentials()));
    EXPECT_EQ(remote_->status().device_id, "device-1");
    EXPECT_EQ(remote_->status().user_id, "user-1");
    auto socket = service_.next_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->request().header("authorization"), "Bearer token-1");
}

TEST_F(EnrolmentTest, ARunningLinkOfTheSameAccountIsLeftAlone) {
    save("local-device:user-1", credentials());
    session_answers(200, json::object());
    remote_->start(credentials());
    auto generation = remote_->generation();
    ASSERT_TRUE(remote_->authenticate(services_, "ticket", "user-1").has_value());
    EXPECT_EQ(remote_->generation(), generation);
    EXPECT_EQ(remote_->status().device_id, "device-1");
}

TEST_F(EnrolmentTest, LegacyCredentialsOfTheSameUserAreCopiedToTheirOwnItem) {
    // Any readable form counts; its bytes are copied exactly as they were read.
    std::string const legacy =
        R"({ "api_base": ")" + service_.base_url() + R"(", "token": "token-1", "user_id": "user-1", "id": "device-1" })";
    keys_->put("local-device", legacy);
    session_answers(200, {{"ok", true}});
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(keys_->item("local-device:user-1"), legacy);
    EXPECT_EQ(keys_->item("local-device"), legacy);
    EXPECT_EQ(keys_->stores("local-device"), 0);
    EXPECT_EQ(last_request_to(kSessionPath).header("authorization"), "Bearer token-1");
}

TEST_F(EnrolmentTest, LegacyCredentialsOfAnotherUserAreNeverUsed) {
    save("local-device", credentials("user-2"));
    claim_answers(201, {{"id", "device-7"}, {"userId", "user-1"}, {"token", "token-7"}});
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, json({{"needsProof", true}}));
    EXPECT_EQ(requests_to(kSessionPath), 0u);
    EXPECT_EQ(last_request_to(kClaimPath).body, R"({"name":"Test Computer","ticket":"ticket"})");
    EXPECT_EQ(keys_->item("local-device:user-1"),
              write_credentials({"device-7", "user-1", "token-7", service_.base_url()}));
    EXPECT_EQ(keys_->item("local-device"), write_credentials(credentials("user-2")));
    EXPECT_EQ(remote_->status().device_id, "device-7");
}

TEST_F(EnrolmentTest, WithoutAnyItemAuthenticationEnrols) {
    claim_answers(201, {{"id", "device-7"}, {"userId", "user-1"}, {"token", "token-7"}});
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, json({{"needsProof", true}}));

    // Enrolment errors come back as they are.
    remote_->disconnect();
    claim_answers(401, json::object());
    auto rejected = remote_->authenticate(services_, "ticket", "user-3");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message, "Device enrollment rejected: 401 Unauthorized");
}

TEST_F(EnrolmentTest, AKeyStoreThatFailsNeverLeadsToAnEnrolment) {
    struct Case {
        std::string name;
        std::function<void(platform::MemoryKeyStore&)> script;
        std::string error;
    };
    Case const cases[] = {
        {"locked", [](auto& keys) { keys.set_locked(true); }, "Keychain access failed: the key store is locked"},
        {"own item unreadable",
         [](auto& keys) { keys.fail_reads("local-device:user-1", "Cannot autolaunch D-Bus without X11 $DISPLAY"); },
         "Keychain access failed: Cannot autolaunch D-Bus without X11 $DISPLAY"},
        {"legacy item unreadable", [](auto& keys) { keys.fail_reads("local-device", "org.freedesktop.DBus.Error.NoReply"); },
         "Keychain access failed: org.freedesktop.DBus.Error.NoReply"},
        {"legacy item not credentials", [](auto& keys) { keys.put("local-device", R"({"id":"d"})"); },
         "Invalid saved legacy credentials"},
        {"own item not credentials", [](auto& keys) { keys.put("local-device:user-1", "[1,2,3,4]"); },
         "Invalid saved device credentials"},
    };
    claim_answers(201, {{"id", "d"}, {"userId", "user-1"}, {"token", "t"}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = std::make_shared<platform::MemoryKeyStore>();
        c.script(*keys);
        services_.key_store = keys;
        auto answer = remote_->authenticate(services_, "ticket", "user-1");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.error);
    }
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(remote_->generation(), 0u);
}

TEST_F(EnrolmentTest, RejectedNativeIdentityStopsTheLink) {
    save("local-device:user-1", credentials());
    remote_->start(credentials());
    session_answers(403, {{"error", "revoked"}});
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Native identity rejected: 403 Forbidden");
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_EQ(remote_->status().user_id, "user-1");
    EXPECT_TRUE(remote_->stopped());
    EXPECT_EQ(keys_->item("local-device:user-1"), write_credentials(credentials()));
}

TEST_F(EnrolmentTest, NativeSessionFailuresWithoutRejection) {
    struct Case {
        std::string name;
        test::HttpReply reply;
        std::string error;
    };
    auto url = service_.base_url() + kSessionPath;
    test::HttpReply slow = answer(200, "{}");
    slow.delay = 10min;  // never arrives: the row waits for its own time-out
    Case const cases[] = {
        {"not JSON", answer(200, "OK", "text/plain"), "error decoding response body"},
        {"time-out", slow, "error sending request for url (" + url + ")"},
        {"huge body", answer(200, "[" + std::string(128 * 1024, ' ') + "]"),
         "request or response body error for url (" + url + ")"},
    };
    services_.http.max_response_bytes = 64 * 1024;
    save("local-device:user-1", credentials());
    remote_->start(credentials());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the time-out row is short; the others get time for a slow handshake.
        services_.http.timeout = c.name == "time-out" ? 1s : test_support::kWait;
        service_.reply("POST", kSessionPath, c.reply);
        auto answer = remote_->authenticate(services_, "ticket", "user-1");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.error);
        // Not a rejection: the link goes on, and nothing is stored.
        EXPECT_EQ(remote_->status().device_id, "device-1");
        EXPECT_EQ(keys_->stores("local-device:user-1"), 0);
    }
}

TEST_F(EnrolmentTest, TokensAndTicketsTravelOnlyOverHttps) {
    struct Case {
        std::string name;
        Credentials saved;
        std::string error;
    };
    auto plain = "http://127.0.0.1:" + std::to_string(service_.port());
    Case const cases[] = {
        {"http base", {"device-1", "user-1", "token-1", plain}, "builder error for url (" + plain + kSessionPath + ")"},
        {"token with a line break", {"device-1", "user-1", "token\r\nX-Evil: 1", service_.base_url()}, "builder error"},
        {"token with a NUL", {"device-1", "user-1", std::string("tok\0en", 6), service_.base_url()}, "builder error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        save("local-device:user-1", c.saved);
        auto answer = remote_->authenticate(services_, "ticket", "user-1");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.error);
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(EnrolmentTest, AnotherAccountStopsTheRunningLinkEvenWhenItThenFails) {
    remote_->start(credentials("user-A"));
    keys_->fail_reads("local-device:user-B", "the Secret Service is not running");
    auto answer = remote_->authenticate(services_, "ticket", "user-B");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Keychain access failed: the Secret Service is not running");
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_EQ(remote_->status().user_id, "user-A");
    EXPECT_TRUE(remote_->stopped());
}

TEST_F(EnrolmentTest, AnotherAccountTakesOverTheLink) {
    remote_->start(credentials("user-A"));
    save("local-device:user-B", Credentials{"device-B", "user-B", "token-B", service_.base_url()});
    session_answers(200, json::object());
    ASSERT_TRUE(remote_->authenticate(services_, "ticket", "user-B").has_value());
    EXPECT_EQ(remote_->status().device_id, "device-B");
    EXPECT_EQ(remote_->status().user_id, "user-B");
}

TEST_F(EnrolmentTest, DisconnectDuringTheNativeSessionIsNeverUndone) {
    save("local-device:user-1", credentials());
    service_.route("POST", kSessionPath, [this](test::CapturedRequest const&) {
        remote_->disconnect();
        return answer(200, "{}");
    });
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Local authentication was cancelled");
    EXPECT_EQ(keys_->stores("local-device:user-1"), 1);
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_TRUE(remote_->stopped());
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

TEST_F(EnrolmentTest, StoreFailureAfterTheNativeSessionIsTheBareText) {
    save("local-device:user-1", credentials());
    session_answers(200, json::object());
    keys_->fail_stores("local-device:user-1", "Cannot create an item in a locked collection");
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "Cannot create an item in a locked collection");
    EXPECT_FALSE(remote_->status().device_id);
}

TEST_F(EnrolmentTest, ARunningLinkWhoseItemVanishedCannotEnrolAgain) {
    remote_->start(credentials());
    auto answer = remote_->authenticate(services_, "ticket", "user-1");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "A local host is already enrolled in this application session.");
    EXPECT_EQ(requests_to(kClaimPath), 0u);
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
