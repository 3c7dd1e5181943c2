// The status, disconnect, enable and authenticate commands: the remote host looked up at
// each call, and an admission lease around each flow. (The caller's check is the
// dispatcher's: registration_test.cpp.)

#include "bridge_fixture.hpp"

#include <atomic>
#include <condition_variable>

namespace corbelwick::local_bridge::testing {
namespace {

using remote_host::testing::wait_until;

constexpr char const* kInitialStatus =
    R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
    R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})";

TEST_F(BridgeTest, StatusBeforeAnyEnrolment) {
    EXPECT_EQ(outcome(bridge().local_host_status()), kInitialStatus);
}

TEST_F(BridgeTest, StatusFollowsTheLink) {
    remote_->start(credentials());
    auto socket = service_.next_socket();
    ASSERT_TRUE(socket);
    socket->send_json({{"type", "connected"}, {"deviceId", "device-1"}, {"userId", "user-1"}});
    ASSERT_TRUE(wait_until([&] { return remote_->status().connected; }));
    EXPECT_EQ(outcome(bridge().local_host_status()),
              R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
              R"("authenticatedDispatchAvailable":true,"deviceId":"device-1","connected":true,"connectionError":null})");

    // The service ends the session with a fault: the page sees why.
    socket->send_json({{"type", "nonsense"}});
    ASSERT_TRUE(wait_until([&] { return !remote_->status().connected && remote_->status().error; }));
    EXPECT_EQ(outcome(bridge().local_host_status()),
              R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
              R"("authenticatedDispatchAvailable":false,"deviceId":"device-1","connected":false,)"
              R"("connectionError":"Unsupported server message"})");
}

TEST_F(BridgeTest, WithoutARemoteHostEachCommandSaysSo) {
    shell::StateRegistry empty;
    LocalBridge bridge(empty, services_, picker_);
    EXPECT_EQ(outcome(bridge.local_host_status()),
              R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":false,)"
              R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})");
    EXPECT_EQ(outcome(bridge.disconnect_local_host()),
              "error UNSUPPORTED_PLATFORM: Local execution currently requires macOS.");
    EXPECT_EQ(outcome(bridge.enable_local_host("ticket")),
              "error UNSUPPORTED_PLATFORM: Local execution currently requires macOS.");
    EXPECT_EQ(outcome(bridge.authenticate_local_host("ticket", "user-1")),
              "error UNSUPPORTED_PLATFORM");
    EXPECT_EQ(outcome(bridge.choose_folder("ticket", "user-1")), "error UNSUPPORTED_PLATFORM");

    // The local host alone counts as initialised storage.
    empty.manage(local_);
    EXPECT_EQ(outcome(bridge.local_host_status()), kInitialStatus);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(picker_.prompts().empty());
}

TEST_F(BridgeTest, WhileAnUpdateDrainsOnlyStatusAndDisconnectWork) {
    signed_in();
    remote_->start(credentials());
    auto drain = local_->admission().drain();
    ASSERT_TRUE(drain.has_value());
    auto bridge = this->bridge();
    EXPECT_EQ(outcome(bridge.enable_local_host("ticket")), "error HOST_UPDATING");
    EXPECT_EQ(outcome(bridge.authenticate_local_host("ticket", "user-1")), "error HOST_UPDATING");
    EXPECT_EQ(outcome(bridge.choose_folder("ticket", "user-1")), "error HOST_UPDATING");
    EXPECT_TRUE(bridge.local_host_status().has_value());
    EXPECT_EQ(outcome(bridge.disconnect_local_host()), "null");
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_TRUE(drain->idle());
    for (auto const& request : service_.requests()) EXPECT_EQ(request.path, "/v1/local-devices/socket");
}

TEST_F(BridgeTest, DisconnectAnswersNullAlsoWithoutALink) {
    EXPECT_EQ(outcome(bridge().disconnect_local_host()), "null");
    EXPECT_EQ(remote_->generation(), 1u);
    EXPECT_TRUE(remote_->stopped());

    remote_->start(credentials());
    EXPECT_EQ(outcome(bridge().disconnect_local_host()), "null");
    EXPECT_EQ(outcome(bridge().local_host_status()), kInitialStatus);
}

TEST_F(BridgeTest, EnableEnrolsAndAnswersTheStatus) {
    claim_answers(201, {{"id", "device-7"}, {"userId", "user-1"}, {"token", "token-7"}});
    EXPECT_EQ(outcome(bridge().enable_local_host("ticket-1")),
              R"({"deviceId":"device-7","userId":"user-1","connected":false,"error":null})");
    EXPECT_EQ(last_request_to(kClaimPath).body, R"({"name":"Test Computer","ticket":"ticket-1"})");
    // The lease ended with the enrolment.
    auto drain = local_->admission().drain();
    ASSERT_TRUE(drain.has_value());
    EXPECT_TRUE(drain->idle());
}

TEST_F(BridgeTest, EnableAndAuthenticateAnswerTheFlowsTexts) {
    claim_answers(401, json::object());
    EXPECT_EQ(outcome(bridge().enable_local_host("ticket")),
              "error Device enrollment rejected: 401 Unauthorized");
    EXPECT_EQ(outcome(bridge().authenticate_local_host("ticket", "user-1")),
              "error Device enrollment rejected: 401 Unauthorized");

    claim_answers(201, {{"id", "device-7"}, {"userId", "user-1"}, {"token", "token-7"}});
    EXPECT_EQ(outcome(bridge().authenticate_local_host("ticket", "user-1")),
              R"({"needsProof":true})");
    EXPECT_EQ(outcome(bridge().enable_local_host("ticket")),
              "error A local host is already enrolled in this application session.");

    save("local-device:user-1", credentials());
    session_answers(200, {{"session", "ok"}, {"expires", 3}});
    EXPECT_EQ(outcome(bridge().authenticate_local_host("ticket", "user-1")),
              R"({"expires":3,"session":"ok"})");
    session_answers(403, json::object());
    EXPECT_EQ(outcome(bridge().authenticate_local_host("ticket", "user-1")),
              "error Native identity rejected: 403 Forbidden");
    EXPECT_FALSE(remote_->status().device_id);
}

// Two enables at once: both claims are answered and both items stored, but only the
// first to finish starts a link; the other is told it was cancelled. Each holds a lease
// until it answers.
TEST_F(BridgeTest, ASecondEnableWhileOneRunsStartsNoSecondLink) {
    std::atomic<int> claims{0};
    service_.route("POST", kClaimPath, [&](test::CapturedRequest const&) {
        int n = ++claims;
        return answer(201, json({{"id", "device-" + std::to_string(n)}, {"userId", "user-" + std::to_string(n)},
                                 {"token", "token"}})
                               .dump());
    });
    // The first enrolment stops right after storing its credentials until released.
    std::mutex mutex;
    std::condition_variable changed;
    bool first_stored = false, release_first = false;
    keys_->on_store([&](std::string const& account) {
        if (account != "local-device:user-1") return;
        std::unique_lock lock(mutex);
        first_stored = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release_first; });
    });

    auto first = std::async(std::launch::async, [&] { return bridge().enable_local_host("t1"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test::kWait, [&] { return first_stored; }));
    }
    {
        auto drain = local_->admission().drain();
        ASSERT_TRUE(drain.has_value());
        EXPECT_FALSE(drain->idle());
    }

    EXPECT_EQ(outcome(bridge().enable_local_host("t2")),
              R"({"deviceId":"device-2","userId":"user-2","connected":false,"error":null})");
    {
        std::lock_guard lock(mutex);
        release_first = true;
    }
    changed.notify_all();
    EXPECT_EQ(outcome(first.get()), "error Device enrollment was cancelled");

    EXPECT_EQ(remote_->status().device_id, "device-2");
    EXPECT_EQ(remote_->generation(), 1u);
    auto socket = service_.next_socket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->request().header("authorization"), "Bearer token");
    EXPECT_EQ(service_.sockets_opened(), 1u);
    auto after = local_->admission().drain();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->idle());
}

}  // namespace
}  // namespace corbelwick::local_bridge::testing
