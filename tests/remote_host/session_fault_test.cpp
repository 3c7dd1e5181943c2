// Faults of the peer and of the connection, over real TLS and WebSocket.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "link_fixture.hpp"
#include "remote_host/protocol/client_message.hpp"

namespace corbelwick::remote_host::testing {
namespace {

test::TestServiceOptions wrong_host_options() {
    test::TestServiceOptions options;
    options.wrong_host_certificate = true;
    return options;
}

test::TestServiceOptions small_buffer_options() {
    test::TestServiceOptions options;
    options.receive_buffer = 4096;
    return options;
}

class WrongHost : public LinkTest {
protected:
    WrongHost() : LinkTest(wrong_host_options()) {}
};

TEST_F(WrongHost, CertificateForAnotherHostIsRefused) {
    make_remote();
    remote_->start(credentials_);
    ASSERT_TRUE(wait_until([&] { return remote_->status().error.has_value(); }));
    auto error = *remote_->status().error;
    EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
    EXPECT_EQ(service_.sockets_opened(), 0u);
    // The token never reached the service.
    for (auto const& request : service_.requests()) EXPECT_EQ(request.header("authorization"), "");
}

using UntrustedRoot = LinkTest;

TEST_F(UntrustedRoot, ServiceOutsideTheTrustedRootsIsRefused) {
    LinkOptions options;
    options.timings = fast_timings();
    // No trust roots given: the system's, and the test CA is not among them.
    auto created = RemoteHost::create(probe_, runtime_, "tamarox.corbelwick", std::move(options));
    ASSERT_TRUE(created.has_value());
    remote_ = *created;
    remote_->start(credentials_);
    ASSERT_TRUE(wait_until([&] { return remote_->status().error.has_value(); }));
    EXPECT_NE(remote_->status().error->find("certificate verify failed"), std::string::npos);
    EXPECT_EQ(service_.sockets_opened(), 0u);
}

using Refused = LinkTest;

TEST_F(Refused, DeclinedHandshakeEndsWithTheClientText) {
    test::HttpReply unauthorized;
    unauthorized.status = 401;
    service_.refuse_sockets(unauthorized);
    make_remote();
    remote_->start(credentials_);
    ASSERT_TRUE(wait_until([&] { return remote_->status().error.has_value(); }));
    EXPECT_FALSE(remote_->status().connected);
    // It keeps trying every pause.
    EXPECT_TRUE(wait_until([&] { return service_.requests().size() >= 3; }));
}

class StoppedReader : public LinkTest {
protected:
    StoppedReader() : LinkTest(small_buffer_options()) {}
};

TEST_F(StoppedReader, APeerThatStopsReadingEndsTheSession) {
    // A result far larger than the socket buffers can hold.
    probe_->answer("workspace.check", [](local_host::Invocation const&) {
        return local_host::HostResult<json>(json{{"blob", std::string(24 << 20, 'x')}});
    });
    // A silent service must not expire first while the large result is being built.
    auto timings = fast_timings();
    timings.lease_expiry = 60s;
    timings.write_timeout = 1s;
    make_remote(timings);
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->stop_reading();
    std::this_thread::sleep_for(fast_timings().heartbeat_interval * 3);  // the last read completes
    socket->send_json(call("big", "workspace.check"));
    ASSERT_TRUE(wait_until([&] { return remote_->status().error.has_value(); }, 20s));
    EXPECT_EQ(*remote_->status().error, "The socket was closed due to a timeout");
    // The discarded result let its lease go, and the loop connects again.
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
    EXPECT_TRUE(confirm(service_.next_socket()));
}

using Blocking = LinkTest;

TEST_F(Blocking, BlockingWorkThatDoesNotCompleteIsReported) {
    probe_->answer("workspace.check",
                   [](local_host::Invocation const&) -> local_host::HostResult<json> { throw std::runtime_error("gone"); });
    auto socket = connect();
    ASSERT_TRUE(socket);
    socket->send_json(call("lost", "workspace.check"));
    EXPECT_EQ(socket->message().dump(), accepted_message("lost"));
    EXPECT_EQ(socket->message().dump(), R"({"error":"LOCAL_EXECUTION_JOIN_FAILED","id":"lost","ok":false,"type":"result"})");
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
    // The session goes on.
    socket->send_json(call("next", "workspace.ensure"));
    EXPECT_EQ(socket->message().dump(), accepted_message("next"));
    EXPECT_EQ(socket->message()["ok"], true);
}

using Opening = LinkTest;

TEST_F(Opening, APeerThatNeverAnswersTheTlsHandshakeIsGivenUp) {
    // A listening socket nobody accepts from: TCP connects, TLS never answers.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    auto timings = fast_timings();
    timings.open_timeout = 300ms;
    make_remote(timings);
    credentials_.api_base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    remote_->start(credentials_);
    EXPECT_TRUE(wait_until([&] { return remote_->status().error == "The socket was closed due to a timeout"; }));
    remote_->disconnect();
    ::close(listener);
}

using Dropped = LinkTest;

TEST_F(Dropped, ConnectionLostMidCallNeverRunsACallTwice) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    probe_->hold("kept");
    socket->send_json(call("kept", "workspace.ensure"));
    // Fails inside the local host after being journaled as running.
    socket->send_json(call("broken", "workspace.ensure", {{"workspaceId", "not-a-uuid"}}));
    ASSERT_TRUE(wait_until([&] { return probe_->waiting("kept"); }));
    EXPECT_EQ(socket->message()["id"], "kept");
    EXPECT_EQ(socket->message()["id"], "broken");
    // The service may read an accepted message before the session has seen its own write
    // complete and started the task; a call dropped in that moment is never started. The
    // accepted message of a third call, which is not held back by the first, shows that
    // the session has finished with the first two.
    socket->send_json(call("check", "workspace.check"));
    EXPECT_EQ(socket->message().dump(), accepted_message("check"));
    EXPECT_EQ(socket->message()["id"], "check");

    socket->drop();
    // The session ends with the end of the stream, also when a heartbeat write finds the
    // stream failed before the session has taken the reader's news.
    std::optional<std::string> reason;
    ASSERT_TRUE(wait_until([&] {
        auto status = remote_->status();
        reason = status.error;
        return !status.connected && status.error.has_value();
    }));
    EXPECT_EQ(reason, "Device connection closed");
    auto next = confirm(service_.next_socket());
    ASSERT_TRUE(next);

    // The old session's calls still run to their end; their answers are lost.
    probe_->release("kept");
    ASSERT_TRUE(wait_until([&] { return probe_->finished("kept") == 1 && probe_->finished("broken") == 1; }))
        << "kept ran " << probe_->calls("kept") << " and ended " << probe_->finished("kept") << " times, broken ran "
        << probe_->calls("broken") << " and ended " << probe_->finished("broken") << " times";
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));

    // Sent again on the new session, the journal answers.
    next->send_json(call("kept", "workspace.ensure"));
    EXPECT_EQ(next->message().dump(), accepted_message("kept"));
    auto kept = next->next_message();
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["ok"], true);
    EXPECT_EQ((*kept)["result"]["threadId"], "thread-1");

    next->send_json(call("broken", "workspace.ensure", {{"workspaceId", "not-a-uuid"}}));
    EXPECT_EQ(next->message().dump(), accepted_message("broken"));
    EXPECT_EQ(next->message().dump(),
              failure_message("broken", "OUTCOME_UNKNOWN: This call was already started. It will not be executed twice."));
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
}

TEST_F(Dropped, DisconnectWhileCallsWaitExpiresThemAndReleasesEveryLease) {
    auto socket = connect();
    ASSERT_TRUE(socket);
    probe_->hold("running");
    socket->send_json(call("running", "workspace.ensure"));
    ASSERT_TRUE(wait_until([&] { return probe_->waiting("running"); }));
    socket->send_json(call("waiting-1", "workspace.ensure", {{"n", 1}}));
    socket->send_json(call("waiting-2", "workspace.ensure", {{"n", 2}}));
    for (int i = 0; i < 3; ++i) socket->next_message();
    remote_->disconnect();
    probe_->release("running");
    EXPECT_TRUE(socket->wait_closed());
    EXPECT_TRUE(wait_until([&] { return host_idle(); }));
    EXPECT_EQ(probe_->calls("waiting-1") + probe_->calls("waiting-2"), 0);
}

}  // namespace
}  // namespace corbelwick::remote_host::testing
