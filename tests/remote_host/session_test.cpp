// End-to-end over real TLS and WebSocket: the remote host against the loopback service.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "link_fixture.hpp"
#include "remote_host/protocol/client_message.hpp"

namespace corbelwick::remote_host::testing {
namespace {

using Session = LinkTest;

TEST_F(Session, OpensWithTheBearerTokenOnTheSocketPath) {
    credentials_.api_base = service_.base_url() + "/api/base?region=eu";
    auto socket = connect();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->request().target, "/v1/local-devices/socket?region=eu");
    EXPECT_EQ(socket->request().header("authorization"), "Bearer token-abc");
    EXPECT_EQ(remote_->status().error, std::nullopt);
    // The first heartbeat goes out as soon as the socket is open.
    auto first = socket->next_text();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, R"({"type":"heartbeat"})");
}

TEST_F(Session, EnsureIsAcceptedThenAnsweredAndARepeatGetsTheStoredResult) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    auto request = call("call-1", "workspace.ensure");
    socket->send_json(request);
    auto accepted = socket->next_message();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->dump(), R"({"id":"call-1","type":"accepted"})");
    auto result = socket->next_message();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], true);
    EXPECT_EQ((*result)["id"], "call-1");
    EXPECT_EQ((*result)["result"]["threadId"], "thread-1");
    EXPECT_FALSE(result->contains("error"));

    // The same call again (its payload keys in another order is the same call).
    socket->send_json(request);
    EXPECT_EQ(socket->message().dump(), R"({"id":"call-1","type":"accepted"})");
    auto repeat = socket->next_message();
    ASSERT_TRUE(repeat);
    EXPECT_EQ(*repeat, *result);
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
}

TEST_F(Session, TheCallsDeadlineReachesTheJournal) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    std::uint64_t const deadline = now_millis() + 45'678;
    socket->send_json(call("call-d", "workspace.ensure", json::object(), deadline));
    EXPECT_EQ(socket->message().dump(), R"({"id":"call-d","type":"accepted"})");
    auto result = socket->next_message();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], true);
    EXPECT_EQ(probe_->deadline("call-d"), deadline);
    auto stored = local_->with_database([](local_host::sqlite::Database& db) -> std::int64_t {
        auto row = db.prepare("SELECT deadline FROM local_invocations WHERE id='call-d'");
        if (!row || !row->bind({}) || !row->step().value_or(false)) return -1;
        return row->int64(0).value_or(-1);
    });
    EXPECT_EQ(stored, static_cast<std::int64_t>(deadline));
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
}

TEST_F(Session, ResultMessagesAreCompactWithSortedKeys) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->send_json(call("check-1", "workspace.check"));
    EXPECT_EQ(socket->message(), json::parse(R"({"id":"check-1","type":"accepted"})"));
    // Read the raw text: the exact bytes matter to the service.
    std::optional<std::string> text;
    while ((text = socket->next_text()) && *text == R"({"type":"heartbeat"})") {
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":"check-1","ok":true,"result":{"ready":true},"type":"result"})");

    socket->send_json(call("invalid", "workspace.ensure", {{"workspaceId", "not-a-uuid"}}));
    socket->next_message();
    auto failure = socket->next_message();
    ASSERT_TRUE(failure);
    EXPECT_EQ((*failure)["ok"], false);
    EXPECT_EQ((*failure)["error"].get<std::string>().rfind("INVALID_WORKSPACE_ID: ", 0), 0u) << failure->dump();
    EXPECT_FALSE(failure->contains("result"));
}

// The next text frame that is not a heartbeat, as the service received it.
std::optional<std::string> next_reply(test::ServerSocket& socket) {
    std::optional<std::string> text;
    while ((text = socket.next_text()) && *text == R"({"type":"heartbeat"})") {
    }
    return text;
}

// The result reaches the service byte for byte as the local host wrote it once for its
// journal (minimal escapes, UTF-8 as it is, keys sorted), and a repeat answered from the
// journal sends the very same bytes.
TEST_F(Session, AResultReachesTheServiceByteForByteAndItsRepeatToo) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->send_json(call("ws", "workspace.ensure"));
    EXPECT_EQ(socket->message().dump(), accepted_message("ws"));
    auto bound = socket->next_message();
    ASSERT_TRUE(bound && (*bound)["ok"] == true) << (bound ? bound->dump() : "no answer");
    std::string const workspace = (*bound)["result"]["id"];
    std::filesystem::path const root = (*bound)["result"]["path"].get<std::string>();
    std::ofstream(root / "caf\xc3\xa9 \"q\" \\ \t\x01.txt", std::ios::binary) << "abc";

    auto const list = call("list", "file.list", {{"workspaceId", workspace}, {"path", "."}});
    std::string const expected =
        R"({"id":"list","ok":true,"result":{"files":[{"is_dir":false,"path":"café \"q\" \\ \t\u0001.txt","size":3}]},"type":"result"})";
    socket->send_json(list);
    EXPECT_EQ(next_reply(*socket), accepted_message("list"));
    EXPECT_EQ(next_reply(*socket), expected);
    // A file added since does not show: the repeat is the stored answer.
    std::ofstream(root / "later.txt", std::ios::binary) << "x";
    socket->send_json(list);
    EXPECT_EQ(next_reply(*socket), accepted_message("list"));
    EXPECT_EQ(next_reply(*socket), expected);
}

TEST_F(Session, CallsRunOneAtATimeWhileWorkspaceCheckPassesTheGate) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    probe_->hold("first");
    socket->send_json(call("first", "workspace.ensure"));
    ASSERT_TRUE(wait_until([&] { return probe_->waiting("first"); }));
    socket->send_json(call("second", "workspace.ensure", {{"n", 2}}));
    socket->send_json(call("check", "workspace.check"));

    // Accepted at once, all three; the check is answered while "first" still runs.
    std::vector<json> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(socket->message());
    EXPECT_EQ(seen[0], json::parse(R"({"id":"first","type":"accepted"})"));
    EXPECT_EQ(seen[1], json::parse(R"({"id":"second","type":"accepted"})"));
    EXPECT_EQ(seen[2], json::parse(R"({"id":"check","type":"accepted"})"));
    EXPECT_EQ(seen[3]["id"], "check");
    EXPECT_EQ(seen[3]["ok"], true);
    EXPECT_EQ(probe_->calls("second"), 0);  // still waiting at the gate

    probe_->release("first");
    auto first = socket->next_message();
    auto second = socket->next_message();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], "first");
    EXPECT_EQ((*second)["id"], "second");
    EXPECT_EQ(probe_->max_running_gated(), 1);
}

TEST_F(Session, CancelOfAQueuedCallAnswersCallExpired) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    probe_->hold("first");
    socket->send_json(call("first", "workspace.ensure"));
    ASSERT_TRUE(wait_until([&] { return probe_->waiting("first"); }));
    socket->send_json(call("queued", "workspace.ensure", {{"n", 2}}));
    socket->send_json({{"type", "cancel"}});             // no id: ignored
    socket->send_json({{"type", "cancel"}, {"id", 7}});  // not a string: ignored
    socket->send_json({{"type", "cancel"}, {"id", "queued"}});
    EXPECT_EQ(socket->message()["id"], "first");
    EXPECT_EQ(socket->message()["id"], "queued");
    ASSERT_TRUE(wait_until([&] { return local_->is_cancelled("queued"); }));
    probe_->release("first");
    EXPECT_EQ(socket->message()["ok"], true);
    EXPECT_EQ(socket->message().dump(), failure_message("queued", "CALL_EXPIRED"));
    // The local host refused it at its door: it never reached the journal or its action.
    EXPECT_FALSE(journaled("queued"));
    EXPECT_TRUE(remote_->status().connected);
}

TEST_F(Session, PastDeadlineIsAcceptedThenExpired) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->send_json(call("late", "workspace.ensure", json::object(), 0));
    EXPECT_EQ(socket->message().dump(), accepted_message("late"));
    EXPECT_EQ(socket->message().dump(), failure_message("late", "CALL_EXPIRED"));
    socket->send_json(call("now", "workspace.ensure", json::object(), now_millis()));
    socket->next_message();
    EXPECT_EQ(socket->message().dump(), failure_message("now", "CALL_EXPIRED"));
    EXPECT_EQ(probe_->calls("late") + probe_->calls("now"), 0);
}

TEST_F(Session, CallBeforeConnectedIsHandled) {
    make_remote();
    remote_->start(credentials_);
    auto socket = service_.next_socket();
    ASSERT_TRUE(socket);
    socket->send_json(call("early", "workspace.check"));
    EXPECT_EQ(socket->message().dump(), accepted_message("early"));
    EXPECT_EQ(socket->message()["ok"], true);
    EXPECT_FALSE(remote_->status().connected);
}

TEST_F(Session, DrainingHostRefusesWithoutAccepting) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    {
        auto maintenance = local_->admission().drain();
        ASSERT_TRUE(maintenance.has_value());
        socket->send_json(call("blocked", "workspace.ensure"));
        EXPECT_EQ(socket->message().dump(), R"({"error":"HOST_UPDATING","id":"blocked","ok":false,"type":"result"})");
    }
    // Admission open again: the session went on.
    socket->send_json(call("after", "workspace.check"));
    EXPECT_EQ(socket->message().dump(), accepted_message("after"));
    EXPECT_EQ(probe_->calls("blocked"), 0);
}

TEST_F(Session, HeartbeatsFlowAndASilentServiceExpiresTheLease) {
    auto timings = fast_timings();
    timings.lease_expiry = 600ms;
    make_remote(timings);
    auto socket = connect();
    ASSERT_TRUE(socket);
    // The service says nothing more: heartbeats go out every tick until the lease expires.
    ASSERT_TRUE(socket->wait_closed());
    EXPECT_GE(socket->heartbeats(), 3u);
    EXPECT_FALSE(socket->closed_by_client());  // dropped, not closed politely
    ASSERT_TRUE(wait_until([&] { return remote_->status().error == "Device connection lease expired"; }));
    EXPECT_FALSE(remote_->status().connected);
    // And the loop opens a new session.
    EXPECT_TRUE(confirm(service_.next_socket()));
    EXPECT_EQ(remote_->status().error, std::nullopt);
}

TEST_F(Session, AnyFrameKeepsTheLeaseAlive) {
    auto timings = fast_timings();
    timings.lease_expiry = 2s;
    make_remote(timings);
    auto socket = connect();
    ASSERT_TRUE(socket);
    // Only pings for two lease lengths, then only binary frames for two more.
    for (int i = 0; i < 16; ++i) {
        if (i < 8) socket->ping();
        else socket->send_binary("x");
        std::this_thread::sleep_for(timings.lease_expiry / 4);
    }
    EXPECT_EQ(service_.sockets_opened(), 1u);
    EXPECT_TRUE(remote_->status().connected);
}

TEST_F(Session, ReconnectsAfterTheServiceCloses) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->close();
    ASSERT_TRUE(socket->wait_closed());
    ASSERT_TRUE(wait_until([&] { return !remote_->status().connected; }));
    EXPECT_EQ(remote_->status().error, std::nullopt);
    auto next = confirm(service_.next_socket());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->request().header("authorization"), "Bearer token-abc");
}

TEST_F(Session, DisconnectClosesAtTheNextTickAndNeverReconnects) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    remote_->disconnect();
    ASSERT_TRUE(socket->wait_closed());
    EXPECT_TRUE(socket->closed_by_client());
    std::this_thread::sleep_for(fast_timings().reconnect_delay * 6);
    EXPECT_EQ(service_.sockets_opened(), 1u);
    EXPECT_EQ(write_remote_status(remote_->status()),
              R"({"deviceId":null,"userId":"user-1","connected":false,"error":null})");
}

// The end of the program cannot wait for a heartbeat tick: the close frame leaves at
// once, and the roster tells when the closing handshake is done.
TEST_F(Session, ShutDownClosesAtOnceWithACloseFrame) {
    auto timings = fast_timings();
    timings.heartbeat_interval = std::chrono::hours(1);  // no tick comes to help
    make_remote(timings);
    auto socket = connect();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(wait_until([&] { return remote_->status().connected; }));
    remote_->shut_down();
    EXPECT_TRUE(remote_->wait_sessions_ended(std::chrono::steady_clock::now() + test_support::kWait));
    ASSERT_TRUE(socket->wait_closed());
    EXPECT_TRUE(socket->closed_by_client());
    EXPECT_TRUE(remote_->stopped());
}

std::string patched(json message, json const& patch) {
    message.merge_patch(patch);
    return message.dump();
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct FrameCase {
    std::string frame;
    // Null: the socket refuses the frame before the reader sees it (bytes that are not
    // UTF-8 in a text frame) and ends the session with a text of its own.
    char const* end_text;
};

TEST_F(Session, EveryMalformedFrameEndsTheSessionWithItsTextAndNoAnswer) {
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string const cancel = call("c", "command.cancel", {{"executionId", "x"}}).dump();
    FrameCase const cases[] = {
        {"not json", "Invalid server message"},
        {R"([1,2])", "Unsupported server message"},
        {R"("text")", "Unsupported server message"},
        {R"({"type":"unknown"})", "Unsupported server message"},
        {R"({"type":"connected","deviceId":"device-9","userId":"user-1"})", "Device identity mismatch"},
        {patched(call("c", "workspace.ensure"), {{"userId", "user-2"}}), "Call owner mismatch"},
        {patched(call("c", "workspace.ensure"), {{"id", 12}}), "Missing invocation ID"},
        {patched(call("c", "workspace.ensure"), {{"threadId", nullptr}}), "Missing conversation"},
        {patched(call("c", "workspace.ensure"), {{"action", true}}), "Missing action"},
        {R"({"type":"call","userId":"user-1","id":"c","threadId":"t","action":"a","deadline":2.5})", "Missing deadline"},
        {R"({"type":"call","userId":"user-1","id":"c","threadId":"t","action":"a","deadline":-5})", "Missing deadline"},
        {R"({"type":"call","userId":"user-1","id":"c","threadId":"t","action":"a","deadline":"9"})", "Missing deadline"},
        {R"({"type":"call","userId":"user-1","id":"c","threadId":"t","action":"a","deadline":1,"payload":)" + deep + "}",
         "Invalid server message"},
        // Texts that are not UTF-8 never reach the local host, wherever they stand.
        {replaced(cancel, R"("x")", "\"x\xff\""), nullptr},
        {replaced(cancel, R"("executionId")", "\"execution\xc3Id\""), nullptr},
        {replaced(cancel, R"("thread-1")", "\"thread-\xe2\x82\""), nullptr},
        {replaced(cancel, R"("x")", "\"\xed\xa0\x80\""), nullptr},  // an encoded surrogate
        {replaced(cancel, R"("x")", R"("\ud800")"), "Invalid server message"},
        {replaced(cancel, R"("executionId")", R"("\udc00")"), "Invalid server message"},
    };
    make_remote();
    remote_->start(credentials_);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.frame);
        auto socket = confirm(service_.next_socket());
        ASSERT_TRUE(socket);
        socket->send_text(c.frame);
        ASSERT_TRUE(socket->wait_closed());
        ASSERT_TRUE(wait_until([&] {
            auto status = remote_->status();
            return c.end_text ? status.error == c.end_text : status.error.has_value() && !status.connected;
        }));
        EXPECT_FALSE(remote_->status().connected);
        for (auto const& text : socket->texts()) EXPECT_EQ(text, R"({"type":"heartbeat"})");
    }
    EXPECT_EQ(probe_->calls("c"), 0);
    EXPECT_FALSE(journaled("c"));
    EXPECT_TRUE(host_idle());
}

// An escape that makes UTF-8 is read as the text it stands for; one that makes none ends
// the session (EveryMalformedFrameEndsTheSessionWithItsTextAndNoAnswer).
TEST_F(Session, EscapesThatMakeUtf8AreReadAsTheirText) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->send_text(replaced(call("c", "command.cancel", {{"executionId", "x"}}).dump(), R"("x")", R"("caf\u00e9")"));
    EXPECT_EQ(socket->message().dump(), accepted_message("c"));
    EXPECT_EQ(socket->message().dump(), R"({"id":"c","ok":true,"result":{"confirmed":false},"type":"result"})");
    EXPECT_TRUE(journaled("c"));
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
