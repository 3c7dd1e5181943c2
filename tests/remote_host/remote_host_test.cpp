#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "link_fixture.hpp"
#include "remote_host/link/remote_status.hpp"

namespace corbelwick::remote_host::testing {
namespace {

using RemoteHostState = LinkTest;

TEST_F(RemoteHostState, NewHostShowsTheInitialStatus) {
    make_remote();
    EXPECT_EQ(write_remote_status(remote_->status()), R"({"deviceId":null,"userId":null,"connected":false,"error":null})");
    EXPECT_EQ(remote_->generation(), 0u);
    EXPECT_FALSE(remote_->stopped());
    EXPECT_EQ(remote_->keychain_service(), "tamarox.corbelwick");
}

TEST_F(RemoteHostState, ALinkStartsWithCallsLeftRunningMarkedUnknown) {
    // A call an earlier process left running is never run again: the local host the link
    // is built on marks it as it opens.
    local_->with_database([](local_host::sqlite::Database& db) {
        (void)db.execute_batch("INSERT INTO local_invocations(id,payload,state) VALUES('old','x','running');");
    });
    local_.reset();
    auto reopened = local_host::LocalHost::open(dir_.path() / "data");
    ASSERT_TRUE(reopened.has_value());
    local_ = *reopened;
    make_remote();
    std::string found = local_->with_database([](local_host::sqlite::Database& db) -> std::string {
        auto statement = db.prepare("SELECT state FROM local_invocations WHERE id='old'");
        if (!statement) return "prepare failed";
        auto row = statement->step();
        if (!row || !*row) return "no row";
        auto text = statement->text(0);
        return text ? *text : "not text";
    });
    EXPECT_EQ(found, "unknown");
}

TEST_F(RemoteHostState, DisconnectBeforeAnyStart) {
    make_remote();
    remote_->disconnect();
    EXPECT_EQ(remote_->generation(), 1u);
    EXPECT_TRUE(remote_->stopped());
    EXPECT_EQ(remote_->status(), RemoteStatus{});
}

TEST_F(RemoteHostState, StartThenDisconnectKeepsUserAndLastError) {
    make_remote();
    credentials_.api_base = "http://127.0.0.1:1/";  // ends every session before connecting
    remote_->start(credentials_);
    EXPECT_EQ(remote_->status().device_id, "device-1");
    EXPECT_EQ(remote_->status().user_id, "user-1");
    ASSERT_TRUE(wait_until([&] { return remote_->status().error == "Invalid WebSocket URL"; }));
    remote_->disconnect();
    auto status = remote_->status();
    EXPECT_EQ(write_remote_status(status),
              R"({"deviceId":null,"userId":"user-1","connected":false,"error":"Invalid WebSocket URL"})");
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

TEST_F(RemoteHostState, SecondStartTakesOverTheStatus) {
    make_remote();
    remote_->start(credentials_);
    auto first = service_.next_socket();
    ASSERT_TRUE(first);
    auto second_credentials = credentials_;
    second_credentials.id = "device-2";
    second_credentials.user_id = "user-2";
    remote_->start(second_credentials);
    EXPECT_EQ(remote_->generation(), 2u);
    EXPECT_EQ(remote_->status().device_id, "device-2");
    EXPECT_EQ(remote_->status().user_id, "user-2");
    // The first loop's session closes at its next tick and records nothing.
    EXPECT_TRUE(first->wait_closed());
    EXPECT_TRUE(first->closed_by_client());
    auto second = service_.next_socket();
    ASSERT_TRUE(second);
    second->send_json({{"type", "connected"}, {"deviceId", "device-2"}, {"userId", "user-2"}});
    EXPECT_TRUE(wait_until([&] { return remote_->status().connected; }));
    EXPECT_EQ(remote_->status().error, std::nullopt);
}

TEST_F(RemoteHostState, StartIfGenerationNeverUndoesADisconnect) {
    make_remote();
    auto recorded = remote_->generation();
    remote_->disconnect();
    EXPECT_FALSE(remote_->start_if_generation(credentials_, recorded));
    EXPECT_TRUE(remote_->stopped());
    EXPECT_EQ(remote_->status().device_id, std::nullopt);

    recorded = remote_->generation();
    EXPECT_TRUE(remote_->start_if_generation(credentials_, recorded));
    EXPECT_EQ(remote_->generation(), recorded + 1);
    EXPECT_EQ(remote_->status().device_id, "device-1");
    EXPECT_TRUE(service_.next_socket());
}

// A disconnect that lands between the generation check of a start and the rest of that
// start must still leave the link stopped with no device shown, whichever comes first.
TEST_F(RemoteHostState, StartRacingADisconnectNeverUndoesIt) {
    make_remote();
    credentials_.api_base = "http://127.0.0.1:1/";  // a loop that never connects
    constexpr int kRounds = 4000;
    std::barrier sync(2);
    std::uint64_t recorded = 0;
    std::thread starter([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            (void)remote_->start_if_generation(credentials_, recorded);
            sync.arrive_and_wait();
        }
    });
    int undone = 0;
    for (int i = 0; i < kRounds; ++i) {
        recorded = remote_->generation();
        sync.arrive_and_wait();
        remote_->disconnect();
        sync.arrive_and_wait();
        if (!remote_->stopped() || remote_->status().device_id) ++undone;
    }
    starter.join();
    EXPECT_EQ(undone, 0);

    // An unconditional start against a disconnect: whichever went last holds, so the
    // stop flag and the device shown always agree.
    int torn = 0;
    std::thread second_starter([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            remote_->start(credentials_);
            sync.arrive_and_wait();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        sync.arrive_and_wait();
        remote_->disconnect();
        sync.arrive_and_wait();
        if (remote_->stopped() == remote_->status().device_id.has_value()) ++torn;
    }
    second_starter.join();
    remote_->disconnect();
    EXPECT_EQ(torn, 0);
}

TEST_F(RemoteHostState, UnusableTokenOrBaseNeverConnects) {
    struct Case {
        char const* token;
        std::string api_base;
        char const* error;
    };
    Case const cases[] = {
        {"tok\r\nX-Injected: 1", service_.base_url(), "Invalid device token"},
        {"tok", "http://127.0.0.1:8080/", "Invalid WebSocket URL"},
        {"tok", "not a url", "relative URL without a base"},
    };
    make_remote();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        credentials_.token = c.token;
        credentials_.api_base = c.api_base;
        remote_->start(credentials_);
        EXPECT_TRUE(wait_until([&] { return remote_->status().error == c.error; }));
    }
    remote_->disconnect();
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
