#include <gtest/gtest.h>

#include "remote_host/protocol/server_message.hpp"

namespace corbelwick::remote_host {
namespace {

Credentials const kCredentials{"device-1", "user-1", "token", "https://127.0.0.1/"};

std::string deep_payload(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string call_with(std::string const& members) {
    return R"({"type":"call","userId":"user-1","id":"c1","threadId":"t1","action":"workspace.check")" + members + "}";
}

struct FaultCase {
    std::string text;
    char const* end_text;
};

// Every case here ends the session with its text; the table of the end-to-end test
// reuses part of it over the real socket.
TEST(ServerMessage, FaultsEndTheSessionWithTheirText) {
    FaultCase const cases[] = {
        {"not json", "Invalid server message"},
        {"", "Invalid server message"},
        {R"({"type":"heartbeat"} trailing)", "Invalid server message"},
        {"[1,2]", "Unsupported server message"},
        {R"("call")", "Unsupported server message"},
        {"{}", "Unsupported server message"},
        {R"({"type":7})", "Unsupported server message"},
        {R"({"type":"Heartbeat"})", "Unsupported server message"},
        {R"({"type":"result"})", "Unsupported server message"},
        {R"({"type":"connected","deviceId":"device-2","userId":"user-1"})", "Device identity mismatch"},
        {R"({"type":"connected","deviceId":"device-1","userId":"user-2"})", "Device identity mismatch"},
        {R"({"type":"connected","deviceId":"device-1"})", "Device identity mismatch"},
        {R"({"type":"call","userId":"user-2","id":"c1","threadId":"t","action":"a","deadline":1})",
         "Call owner mismatch"},
        {R"({"type":"call","id":"c1","threadId":"t","action":"a","deadline":1})", "Call owner mismatch"},
        {R"({"type":"call","userId":"user-1","id":5,"threadId":"t","action":"a","deadline":1})",
         "Missing invocation ID"},
        {R"({"type":"call","userId":"user-1","id":"c1","action":"a","deadline":1})", "Missing conversation"},
        {R"({"type":"call","userId":"user-1","id":"c1","threadId":"t","action":null,"deadline":1})",
         "Missing action"},
        {call_with(""), "Missing deadline"},
        {call_with(R"(,"deadline":2.5)"), "Missing deadline"},
        {call_with(R"(,"deadline":1.0)"), "Missing deadline"},
        {call_with(R"(,"deadline":1e3)"), "Missing deadline"},
        {call_with(R"(,"deadline":-1)"), "Missing deadline"},
        {call_with(R"(,"deadline":-0)"), "Missing deadline"},
        {call_with(R"(,"deadline":"123")"), "Missing deadline"},
        {call_with(R"(,"deadline":18446744073709551616)"), "Missing deadline"},
        {call_with(R"(,"deadline":1,"payload":)" + deep_payload(200)), "Invalid server message"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = read_server_message(c.text, kCredentials);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().message, c.end_text);
    }
}

TEST(ServerMessage, ValidMessagesAreRead) {
    EXPECT_TRUE(std::holds_alternative<HeartbeatMessage>(*read_server_message(R"({"type":"heartbeat","x":1})", kCredentials)));
    EXPECT_TRUE(std::holds_alternative<ConnectedMessage>(
        *read_server_message(R"({"type":"connected","deviceId":"device-1","userId":"user-1"})", kCredentials)));

    auto cancel = read_server_message(R"({"type":"cancel","id":"c9"})", kCredentials);
    EXPECT_EQ(std::get<CancelMessage>(*cancel).id, "c9");
    // A cancel without a string id is read and then ignored; it ends nothing.
    auto bare = read_server_message(R"({"type":"cancel","id":3})", kCredentials);
    EXPECT_FALSE(std::get<CancelMessage>(*bare).id.has_value());

    auto call = read_server_message(call_with(R"(,"deadline":18446744073709551615,"payload":{"b":[1,{"c":null}]})"),
                                    kCredentials);
    ASSERT_TRUE(call.has_value());
    auto const& read = std::get<CallMessage>(*call);
    EXPECT_EQ(read.id, "c1");
    EXPECT_EQ(read.owner, "user-1");
    EXPECT_EQ(read.thread, "t1");
    EXPECT_EQ(read.action, "workspace.check");
    EXPECT_EQ(read.deadline_ms, 18446744073709551615ull);
    EXPECT_EQ(read.payload, nlohmann::json::parse(R"({"b":[1,{"c":null}]})"));

    // Empty strings pass, a deadline of 0 passes, an absent payload is null, and a
    // payload nested exactly to the cap is read.
    auto empty = read_server_message(
        R"({"type":"call","userId":"user-1","id":"","threadId":"","action":"","deadline":0})", kCredentials);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(std::get<CallMessage>(*empty).payload.is_null());
    EXPECT_TRUE(read_server_message(call_with(R"(,"deadline":1,"payload":)" + deep_payload(127)), kCredentials));
}

}  // namespace
}  // namespace corbelwick::remote_host
