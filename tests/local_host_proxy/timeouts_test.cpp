// The proxy's time-outs, shortened through its timings: a silent client, a silent
// client after its request, a silent upstream and an upstream that never answers the
// connection attempt.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <thread>

#include "local_host/proxy/egress_proxy.hpp"
#include "loopback.hpp"

namespace {

using namespace proxy_test;
using corbelwick::local_host::HostResult;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

ProxyTimings short_timings() {
    ProxyTimings timings;
    timings.client_io = 200ms;
    timings.upstream_connect = 200ms;
    timings.upstream_io = 200ms;
    return timings;
}

TEST(ProxyTimeouts, ClientSilentDuringItsHeadIsClosed) {
    FakeResolver dns;
    ProxyOptions options = loopback_options(dns, short_timings());
    auto [client, server] = tcp_pair();
    send_text(client.get(), "CONNECT upstream.test:443 HTTP/1.1\r\n");  // never ends

    HostResult<void> result = forward(std::move(server), options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "LOCAL_IO_ERROR");
    EXPECT_EQ(read_all(client.get()), "");
    EXPECT_EQ(dns.lookups(), 0);
}

TEST(ProxyTimeouts, ClientSilentAfterItsRequestHalfClosesTheUpstreamAndTheResponseStillFlows) {
    std::atomic<bool> upstream_saw_end{false};
    LoopbackServer upstream([&](int fd) {
        // The client never ends its stream; the proxy's read time-out does.
        upstream_saw_end = read_all(fd) == "request";
        send_text(fd, "response after the client's time-out");
    });
    FakeResolver dns;
    dns.add("upstream.test", {upstream.endpoint()});
    ProxyTimings timings = short_timings();
    timings.upstream_io = kTestIo;
    auto proxy = PublicProxy::start(loopback_options(dns, timings));
    ASSERT_TRUE(proxy.has_value());

    UniqueFd client = connect_loopback(proxy->port());
    send_text(client.get(), "CONNECT upstream.test:443 HTTP/1.1\r\n\r\nrequest");
    EXPECT_EQ(read_exact(client.get(), kEstablished.size()), kEstablished);
    EXPECT_EQ(read_all(client.get()), "response after the client's time-out");
    EXPECT_TRUE(upstream_saw_end.load());
}

TEST(ProxyTimeouts, UpstreamSilentEndsTheRelayAndClosesBothSides) {
    std::atomic<bool> upstream_closed{false};
    std::optional<LoopbackServer> upstream;
    upstream.emplace([&](int fd) { upstream_closed = peer_closed(fd); });
    FakeResolver dns;
    dns.add("upstream.test", {upstream->endpoint()});
    ProxyTimings timings = short_timings();
    timings.client_io = kTestIo;
    auto proxy = PublicProxy::start(loopback_options(dns, timings));
    ASSERT_TRUE(proxy.has_value());

    UniqueFd client = connect_loopback(proxy->port());
    send_text(client.get(), "CONNECT upstream.test:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_exact(client.get(), kEstablished.size()), kEstablished);
    EXPECT_TRUE(peer_closed(client.get()));
    upstream.reset();  // joins the handler
    EXPECT_TRUE(upstream_closed.load());
}

TEST(ProxyTimeouts, UpstreamThatNeverAnswersTheConnectIsGivenUp) {
    HangingPort hanging = hanging_port();
    FakeResolver dns;
    dns.add("hanging.test", {{IpAddress::v4(127, 0, 0, 1), hanging.port}});
    ProxyOptions options = loopback_options(dns, short_timings());
    auto [client, server] = tcp_pair();
    send_text(client.get(), "CONNECT hanging.test:443 HTTP/1.1\r\n\r\n");

    HostResult<void> result = forward(std::move(server), options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "LOCAL_IO_ERROR");
    EXPECT_EQ(result.error().message, "Connection timed out (os error 110)");
    EXPECT_EQ(read_all(client.get()), "");
}

}  // namespace
