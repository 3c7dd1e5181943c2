#include "enrolment_fixture.hpp"

namespace corbelwick::remote_host::testing {
namespace {

TEST_F(EnrolmentTest, EnrolmentStoresTheCredentialsAndStartsTheLink) {
    claim_answers(201, {{"id", "device-9"}, {"userId", "user-9"}, {"token", "token-9"}, {"extra", 1}});
    auto status = remote_->enroll(services_, "ticket-1");
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(status->device_id, "device-9");
    EXPECT_EQ(status->user_id, "user-9");

    auto claim = last_request_to(kClaimPath);
    EXPECT_EQ(claim.method, "POST");
    EXPECT_EQ(claim.body, R"({"name":"Test Computer","ticket":"ticket-1"})");
    EXPECT_EQ(claim.header("content-type"), "application/json");
    EXPECT_EQ(claim.header("authorization"), "");
    EXPECT_EQ(keys_->item("local-device:user-9"),
              write_credentials({"device-9", "user-9", "token-9", service_.base_url()}));

    // The link now runs with the new token.
    auto socket = service_.next_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->request().header("authorization"), "Bearer token-9");
}

TEST_F(EnrolmentTest, EmptyStringsAreAcceptedAndTrailingSlashesLeaveOneSeparator) {
    claim_answers(200, {{"id", ""}, {"userId", ""}, {"token", ""}});
    set_environment({{"CORBELWICK_API_BASE_URL", service_.base_url() + "///"}});
    auto status = remote_->enroll(services_, "ticket-1");
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(status->device_id, "");
    EXPECT_EQ(last_request_to(kClaimPath).target, kClaimPath);
    // The base is kept as it was chosen, slashes included.
    EXPECT_EQ(keys_->item("local-device:"), write_credentials({"", "", "", service_.base_url() + "///"}));
}

TEST_F(EnrolmentTest, ApiBaseChoice) {
    struct Case {
        std::string name;
        std::optional<std::string> variable;
        std::string builtin;
        std::string error;  // empty: enrols
    };
    auto port = std::to_string(service_.port());
    Case const cases[] = {
        {"http override", "http://127.0.0.1:" + port, service_.base_url(),
         "Local host requires HTTPS (localhost HTTP is development-only)."},
        {"empty override", "", service_.base_url(), "relative URL without a base"},
        {"unparsable override", "https://[::1", service_.base_url(), "invalid IPv6 address"},
        {"not UTF-8: the built-in origin", std::string("https://\xff"), "http://127.0.0.1:" + port,
         "Local host requires HTTPS (localhost HTTP is development-only)."},
        {"unset: the built-in origin", std::nullopt, "http://127.0.0.1:" + port,
         "Local host requires HTTPS (localhost HTTP is development-only)."},
        {"unset: the built-in https origin", std::nullopt, service_.base_url(), ""},
    };
    claim_answers(201, {{"id", "d"}, {"userId", "u"}, {"token", "t"}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable) set_environment({{"CORBELWICK_API_BASE_URL", *c.variable}});
        else set_environment({});
        services_.builtin_api_base = c.builtin;
        auto status = remote_->enroll(services_, "ticket");
        if (c.error.empty()) {
            ASSERT_TRUE(status.has_value()) << status.error().message;
        } else {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error().message, c.error);
            EXPECT_EQ(requests_to(kClaimPath), 0u);
        }
    }
}

TEST_F(EnrolmentTest, RejectedOrUnreadableClaimsStoreNothingAndStartNothing) {
    struct Case {
        std::string name;
        test::HttpReply reply;
        std::string error;
    };
    auto url = service_.base_url() + kClaimPath;
    auto plain = "http://127.0.0.1:" + std::to_string(service_.port()) + "/elsewhere";
    test::HttpReply to_http = answer(302, "");
    to_http.headers = {{"Location", plain}};
    test::HttpReply slow = answer(201, R"({"id":"d","userId":"u","token":"t"})");
    slow.delay = 10min;  // never arrives: the row waits for its own time-out
    test::HttpReply dropped;
    dropped.drop = true;
    Case const cases[] = {
        {"401", answer(401, "{}"), "Device enrollment rejected: 401 Unauthorized"},
        {"404", answer(404, "{}"), "Device enrollment rejected: 404 Not Found"},
        {"503", answer(503, "{}"), "Device enrollment rejected: 503 Service Unavailable"},
        {"599", answer(599, "{}"), "Device enrollment rejected: 599 <unknown status code>"},
        {"not JSON", answer(200, "<html>", "text/html"), "error decoding response body"},
        {"truncated JSON", answer(200, R"({"id":"d")"), "error decoding response body"},
        {"an array", answer(200, R"(["d","u","t"])"), "Missing device ID"},
        {"a string", answer(200, R"("d")"), "Missing device ID"},
        {"id a number", answer(200, R"({"id":1,"userId":"u","token":"t"})"), "Missing device ID"},
        {"id null", answer(200, R"({"id":null,"userId":"u","token":"t"})"), "Missing device ID"},
        {"no userId", answer(200, R"({"id":"d","token":"t"})"), "Missing owner"},
        {"userId an object", answer(200, R"({"id":"d","userId":{},"token":"t"})"), "Missing owner"},
        {"no token", answer(200, R"({"id":"d","userId":"u"})"), "Missing credential"},
        {"token a boolean", answer(200, R"({"id":"d","userId":"u","token":true})"), "Missing credential"},
        {"redirect to http", to_http, "error following redirect for url (" + plain + ")"},
        {"huge body", answer(200, std::string(128 * 1024, ' ') + "{}"), "request or response body error for url (" + url + ")"},
        {"time-out", slow, "error sending request for url (" + url + ")"},
        {"dropped", dropped, "error sending request for url (" + url + ")"},
    };
    services_.http.max_response_bytes = 64 * 1024;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the time-out row is short; the others get time for a slow handshake.
        services_.http.timeout = c.name == "time-out" ? 1s : test_support::kWait;
        service_.reply("POST", kClaimPath, c.reply);
        auto status = remote_->enroll(services_, "ticket");
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, c.error);
        EXPECT_EQ(keys_->stores("local-device:u"), 0);
        EXPECT_EQ(remote_->status(), RemoteStatus{});
    }
    EXPECT_EQ(remote_->generation(), 0u);
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

TEST_F(EnrolmentTest, ProductionTrustRefusesTheTestService) {
    claim_answers(201, {{"id", "d"}, {"userId", "u"}, {"token", "t"}});
    services_.http.trust_roots_pem.reset();  // the compiled-in public roots
    auto status = remote_->enroll(services_, "ticket");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "error sending request for url (" + service_.base_url() + kClaimPath + ")");
    EXPECT_EQ(requests_to(kClaimPath), 0u);
}

// The claim registers a device whose token only its answer carries: a key store that
// cannot keep it fails the enrolment before the claim, so no device is registered for
// nothing and the next attempt can still use its ticket. A store that fails only after
// the claim is reported the same way.
TEST_F(EnrolmentTest, KeyStoreFailures) {
    struct Case {
        std::string name;
        std::function<void(platform::MemoryKeyStore&)> fault;
        std::string error;
        std::size_t claims;
    };
    Case const cases[] = {
        {"locked, prompt dismissed", [](auto& keys) { keys.set_locked(true); },
         "Keychain enrollment failed: the key store is locked", 0},
        {"no Secret Service", [](auto& keys) { keys.fail_prepares(platform::key_store_error::kUnavailable); },
         std::string("Keychain enrollment failed: ") + platform::key_store_error::kUnavailable, 0},
        {"store refused after the claim",
         [](auto& keys) { keys.fail_stores("local-device:u", "No such secret collection at path: /"); },
         "Keychain enrollment failed: No such secret collection at path: /", 1},
    };
    claim_answers(201, {{"id", "d"}, {"userId", "u"}, {"token", "t"}});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const claims_before = requests_to(kClaimPath);
        keys_->clear_faults();
        c.fault(*keys_);
        auto status = remote_->enroll(services_, "ticket");
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error().message, c.error);
        EXPECT_EQ(requests_to(kClaimPath) - claims_before, c.claims);
        EXPECT_FALSE(keys_->item("local-device:u"));
        EXPECT_EQ(remote_->status(), RemoteStatus{});
    }
    EXPECT_EQ(service_.sockets_opened(), 0u);

    // With the store back, the next attempt enrols.
    keys_->clear_faults();
    ASSERT_TRUE(remote_->enroll(services_, "ticket").has_value());
    EXPECT_TRUE(keys_->item("local-device:u"));
}

TEST_F(EnrolmentTest, ComputerNameFailureSendsNothing) {
    services_.computer_name = [] { return Result<std::string>(Error("macOS computer name is empty")); };
    auto status = remote_->enroll(services_, "ticket");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "macOS computer name is empty");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(EnrolmentTest, OnceEnrolledTheSessionRefusesAnotherUntilDisconnected) {
    claim_answers(201, {{"id", "d"}, {"userId", "u"}, {"token", "t"}});
    ASSERT_TRUE(remote_->enroll(services_, "ticket-1").has_value());
    auto again = remote_->enroll(services_, "ticket-2");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "A local host is already enrolled in this application session.");
    EXPECT_EQ(requests_to(kClaimPath), 1u);

    remote_->disconnect();
    auto after = remote_->enroll(services_, "ticket-3");
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ(requests_to(kClaimPath), 2u);
}

TEST_F(EnrolmentTest, DisconnectDuringTheClaimIsNeverUndone) {
    service_.route("POST", kClaimPath, [this](test::CapturedRequest const&) {
        remote_->disconnect();
        return answer(201, R"({"id":"d","userId":"u","token":"t"})");
    });
    auto status = remote_->enroll(services_, "ticket");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "Device enrollment was cancelled");
    // The credentials are kept (the ticket is spent), but nothing runs.
    EXPECT_EQ(keys_->item("local-device:u"), write_credentials({"d", "u", "t", service_.base_url()}));
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_TRUE(remote_->stopped());
    EXPECT_EQ(remote_->generation(), 1u);
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

TEST_F(EnrolmentTest, OfTwoConcurrentEnrolmentsOnlyTheFirstStarts) {
    // The second claim answers while the first enrolment has already started the link.
    std::atomic<int> claims{0};
    auto slow_answer = std::make_shared<test::ReplyHold>();
    service_.route("POST", kClaimPath, [&](test::CapturedRequest const& request) {
        int number = ++claims;
        auto reply = answer(201, json{{"id", "d" + std::to_string(number)}, {"userId", "u"}, {"token", "t"}}.dump());
        if (request.body.find("slow") != std::string::npos) reply.hold = slow_answer;
        return reply;
    });
    Result<RemoteStatus> slow = Error("not run");
    std::thread slow_thread([&] { slow = remote_->enroll(services_, "slow"); });
    Result<RemoteStatus> fast = Error("the slow claim never arrived");
    if (wait_until([&] { return claims.load() == 1; })) fast = remote_->enroll(services_, "fast");
    slow_answer->release();
    slow_thread.join();
    ASSERT_TRUE(fast.has_value()) << fast.error().message;
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().message, "Device enrollment was cancelled");
    EXPECT_EQ(remote_->status().device_id, "d2");
    EXPECT_EQ(remote_->generation(), 1u);
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
