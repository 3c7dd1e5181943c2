// Real traffic through a running proxy to loopback upstream servers. The address
// policy is the real one widened to 127.0.0.1, where the test servers listen; names
// resolve through a table.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "local_host/proxy/egress_proxy.hpp"
#include "loopback.hpp"
#include "splice_refusal.hpp"

namespace {

using namespace proxy_test;

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// What an upstream received, safe to read after its server is gone.
struct Received {
    std::mutex mutex;
    std::string bytes;
    void add(std::string_view more) {
        std::lock_guard lock(mutex);
        bytes += more;
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

// Echoes every byte back and records it, until the end of stream.
LoopbackServer::Handler echo_into(Received& received) {
    return [&received](int fd) {
        char buffer[16384];
        for (;;) {
            ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            received.add(std::string_view(buffer, static_cast<std::size_t>(got)));
            send_text(fd, std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    };
}

std::string every_byte_value() {
    std::string out;
    for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
    return out;
}

struct ProxyFixture {
    FakeResolver dns;
    PublicProxy proxy;

    static ProxyFixture start(LoopbackServer const& upstream, ProxyTimings timings = {}) {
        FakeResolver dns;
        dns.add("upstream.test", {upstream.endpoint()});
        auto proxy = PublicProxy::start(loopback_options(dns, timings));
        if (!proxy) throw std::runtime_error(proxy.error().text());
        return ProxyFixture{std::move(dns), std::move(proxy).value()};
    }

    UniqueFd open_tunnel(std::string_view extra = "") const {
        UniqueFd client = connect_loopback(proxy.port());
        send_text(client.get(), std::string("CONNECT upstream.test:443 HTTP/1.1\r\nHost: upstream.test:443\r\n\r\n") +
                                    std::string(extra));
        EXPECT_EQ(read_exact(client.get(), kEstablished.size()), kEstablished);
        return client;
    }
};

TEST(ProxyTraffic, TunnelIsByteExactInBothDirections) {
    Received received;
    LoopbackServer upstream(echo_into(received));
    auto fixture = ProxyFixture::start(upstream);

    // Bytes sent with the head belong to the tunnel: the proxy must not consume them.
    std::string const first = every_byte_value();
    UniqueFd client = fixture.open_tunnel(first);
    EXPECT_EQ(read_exact(client.get(), first.size()), first);

    std::string const bulk = random_bytes(2 << 20, 7);
    std::thread sender([&] { send_text(client.get(), bulk); });
    EXPECT_EQ(read_exact(client.get(), bulk.size()), bulk);
    sender.join();

    ::shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(peer_closed(client.get()));
    EXPECT_EQ(received.get(), first + bulk);
    EXPECT_EQ(upstream.connections(), 1);
}

TEST(ProxyTraffic, ClientEndOfStreamHalfClosesTheUpstreamWhileTheResponseFlows) {
    LoopbackServer upstream([](int fd) {
        std::string const request = read_all(fd);  // until the proxy half-closes
        send_text(fd, "answer to " + request);
    });
    auto fixture = ProxyFixture::start(upstream);
    UniqueFd client = fixture.open_tunnel();
    send_text(client.get(), "question");
    ::shutdown(client.get(), SHUT_WR);
    EXPECT_EQ(read_all(client.get()), "answer to question");
}

// Both ends stop sending right behind a bulk transfer, while most of it is still on its
// way through the proxy: every byte still arrives, each end of stream after the last.
TEST(ProxyTraffic, EndsOfStreamRightBehindABulkTransferLoseNoByte) {
    LoopbackServer upstream([](int fd) {
        std::string const request = read_all(fd);  // until the client's end, passed on
        send_text(fd, request);                    // then closes right behind it
    });
    auto fixture = ProxyFixture::start(upstream);
    UniqueFd client = fixture.open_tunnel();

    std::string const bulk = random_bytes(4 << 20, 13);
    std::thread sender([&] {
        send_text(client.get(), bulk);
        ::shutdown(client.get(), SHUT_WR);
    });
    std::string const answer = read_all(client.get());
    sender.join();
    EXPECT_EQ(answer.size(), bulk.size());
    EXPECT_TRUE(answer == bulk);
}

enum class Refusal { append_mode_client, splice_filtered };

struct RefusedSpliceCase {
    std::string_view name;
    Refusal refusal;
};

constexpr RefusedSpliceCase kRefusedSplices[] = {
    // The kernel refuses to splice into the client's socket, once bytes already wait
    // in the pipe (EINVAL); the other direction still splices.
    {"client socket in append mode", Refusal::append_mode_client},
    // No splice at all for the connection's threads (ENOSYS).
    {"splice filtered out", Refusal::splice_filtered},
};

TEST(ProxyTraffic, TunnelStaysByteExactWhereTheKernelRefusesToSplice) {
    Received received;
    LoopbackServer upstream(echo_into(received));
    for (auto const& c : kRefusedSplices) {
        SCOPED_TRACE(c.name);
        FakeResolver dns;
        dns.add("upstream.test", {upstream.endpoint()});
        ProxyOptions const options = loopback_options(dns);
        auto [client, served] = tcp_pair();
        if (c.refusal == Refusal::append_mode_client) open_for_appending(served.get());
        std::atomic<bool> handled{false};
        std::thread handler([&, refusal = c.refusal, served = std::move(served)]() mutable {
            if (refusal == Refusal::splice_filtered && !refuse_splice_on_this_thread()) {
                ADD_FAILURE() << "cannot install the seccomp filter";
                return;
            }
            handled = forward(std::move(served), options).has_value();
        });

        send_text(client.get(), "CONNECT upstream.test:443 HTTP/1.1\r\n\r\n");
        EXPECT_EQ(read_exact(client.get(), kEstablished.size()), kEstablished);
        std::string const bulk = random_bytes(2 << 20, 17);
        std::thread sender([&] { send_text(client.get(), bulk); });
        EXPECT_TRUE(read_exact(client.get(), bulk.size()) == bulk);
        sender.join();
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_TRUE(peer_closed(client.get()));
        handler.join();
        EXPECT_TRUE(handled.load());
    }
}

// Records the request head and `body_size` bytes after it, then answers and closes.
LoopbackServer::Handler http_upstream(Received& received, std::size_t body_size) {
    return [&received, body_size](int fd) {
        received.add(read_until(fd, "\r\n\r\n"));
        received.add(read_exact(fd, body_size));
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    };
}

TEST(ProxyTraffic, PlainRequestIsRewrittenExactly) {
    Received received;
    LoopbackServer upstream(http_upstream(received, 0));
    auto fixture = ProxyFixture::start(upstream);

    UniqueFd client = connect_loopback(fixture.proxy.port());
    send_text(client.get(),
              "GET http://upstream.test/path?q=1#frag HTTP/1.0\r\nHost: upstream.test\r\n"
              "Connection: keep-alive\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    EXPECT_EQ(read_all(client.get()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(received.get(), "GET /path?q=1 HTTP/1.1\r\nHost: upstream.test\r\nConnection: close\r\n\r\n");
}

TEST(ProxyTraffic, RequestBodyFollowsTheRewrittenHeadUnchanged) {
    Received received;
    std::string const body = every_byte_value();
    LoopbackServer upstream(http_upstream(received, body.size()));
    auto fixture = ProxyFixture::start(upstream);

    UniqueFd client = connect_loopback(fixture.proxy.port());
    send_text(client.get(), "POST http://upstream.test:443/submit HTTP/1.1\r\nHost: upstream.test\r\n"
                            "Content-Length: 256\r\nProxy-Connection: keep-alive\r\nno colon\r\n\r\n" +
                                body);
    EXPECT_EQ(read_all(client.get()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(received.get(), "POST /submit HTTP/1.1\r\nHost: upstream.test\r\nContent-Length: 256\r\n"
                              "no colon\r\nConnection: close\r\n\r\n" +
                                  body);
}

struct RefusalCase {
    std::string_view name;
    std::string_view request;
    bool real_policy;  // the unwidened policy, which refuses loopback
};

constexpr RefusalCase kRefusals[] = {
    {"loopback upstream under the real policy", "CONNECT upstream.test:443 HTTP/1.1\r\n\r\n", true},
    {"loopback upstream under the real policy, plain", "GET http://upstream.test/ HTTP/1.1\r\n\r\n", true},
    {"loopback literal under the real policy", "CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n", true},
    {"localhost under the real policy", "CONNECT localhost.test:443 HTTP/1.1\r\n\r\n", true},
    {"port 8443", "CONNECT upstream.test:8443 HTTP/1.1\r\n\r\n", false},
    {"port 8080", "GET http://upstream.test:8080/ HTTP/1.1\r\n\r\n", false},
    {"one refused address among admitted ones", "CONNECT mixed.test:443 HTTP/1.1\r\n\r\n", false},
    {"https without CONNECT", "GET https://upstream.test/ HTTP/1.1\r\n\r\n", false},
    {"user info", "GET http://user:pw@upstream.test/ HTTP/1.1\r\n\r\n", false},
};

TEST(ProxyTraffic, NothingReachesARefusedUpstream) {
    Received received;
    LoopbackServer upstream(echo_into(received));
    for (auto const& c : kRefusals) {
        SCOPED_TRACE(c.name);
        FakeResolver dns;
        dns.add("upstream.test", {upstream.endpoint()});
        dns.add("localhost.test", {upstream.endpoint(), {*IpAddress::parse("::1"), upstream.port()}});
        dns.add("mixed.test", {upstream.endpoint(), {IpAddress::v4(10, 0, 0, 1), upstream.port()}});
        ProxyOptions options = loopback_options(dns);
        if (c.real_policy) options.policy = public_address;
        auto proxy = PublicProxy::start(options);
        ASSERT_TRUE(proxy.has_value());

        UniqueFd client = connect_loopback(proxy->port());
        send_text(client.get(), c.request);
        EXPECT_EQ(read_all(client.get()), kForbidden);
    }
    EXPECT_EQ(upstream.connections(), 0);
    EXPECT_EQ(received.get(), "");
}

TEST(ProxyTraffic, UnreachableUpstreamClosesWithoutResponse) {
    FakeResolver dns;
    dns.add("closed.test", {{IpAddress::v4(127, 0, 0, 1), closed_port()}});
    auto proxy = PublicProxy::start(loopback_options(dns));
    ASSERT_TRUE(proxy.has_value());
    UniqueFd client = connect_loopback(proxy->port());
    send_text(client.get(), "CONNECT closed.test:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(client.get()), "");
}

TEST(ProxyTraffic, ConnectsToTheFirstResolvedEndpointOnly) {
    Received first_received, second_received;
    LoopbackServer first(echo_into(first_received));
    LoopbackServer second(echo_into(second_received));
    FakeResolver dns;
    dns.add("two.test", {first.endpoint(), second.endpoint()});
    auto proxy = PublicProxy::start(loopback_options(dns));
    ASSERT_TRUE(proxy.has_value());

    UniqueFd client = connect_loopback(proxy->port());
    send_text(client.get(), "CONNECT two.test:443 HTTP/1.1\r\n\r\nping");
    EXPECT_EQ(read_exact(client.get(), kEstablished.size() + 4), std::string(kEstablished) + "ping");
    ::shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(peer_closed(client.get()));
    EXPECT_EQ(dns.lookups(), 1);
    EXPECT_EQ(first.connections(), 1);
    EXPECT_EQ(second.connections(), 0);
}

TEST(ProxyTraffic, SlowClientBlocksNeitherTheAcceptLoopNorOtherConnections) {
    Received received;
    LoopbackServer upstream(echo_into(received));
    auto fixture = ProxyFixture::start(upstream);

    UniqueFd slow = connect_loopback(fixture.proxy.port());
    send_text(slow.get(), "CONNECT upstream.te");  // and then nothing for now

    std::vector<std::thread> clients;
    std::atomic<int> echoed{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            UniqueFd client = fixture.open_tunnel();
            std::string const payload = random_bytes(64 << 10, static_cast<unsigned>(i));
            std::thread sender([&] { send_text(client.get(), payload); });
            if (read_exact(client.get(), payload.size()) == payload) ++echoed;
            sender.join();
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(echoed.load(), 8);

    // The slow client was only waited for, not dropped.
    send_text(slow.get(), "st:443 HTTP/1.1\r\n\r\nlate");
    EXPECT_EQ(read_exact(slow.get(), kEstablished.size() + 4), std::string(kEstablished) + "late");
}

}  // namespace
