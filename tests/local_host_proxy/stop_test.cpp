// Stopping a proxy: the listener closes, every connection it serves ends (tunnels,
// heads being read, connection attempts, plain requests), and no thread of the proxy
// is left running.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "local_host/proxy/egress_proxy.hpp"
#include "loopback.hpp"

namespace {

using namespace proxy_test;
using corbelwick::local_host::HostResult;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

void echo(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        send_text(fd, std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

TEST(ProxyStop, ClosesTheListener) {
    auto proxy = PublicProxy::start();
    ASSERT_TRUE(proxy.has_value());
    std::uint16_t const port = proxy->port();
    EXPECT_NE(port, 0);
    UniqueFd before = connect_loopback(port);
    EXPECT_TRUE(before);

    proxy->stop();
    EXPECT_FALSE(connect_loopback(port));
    EXPECT_TRUE(peer_closed(before.get()));  // accepted, then ended by the stop
    proxy->stop();                           // a second stop does nothing
}

TEST(ProxyStop, DestructorStops) {
    std::uint16_t port = 0;
    {
        auto proxy = PublicProxy::start();
        ASSERT_TRUE(proxy.has_value());
        port = proxy->port();
    }
    EXPECT_FALSE(connect_loopback(port));
}

TEST(ProxyStop, EndsEveryOpenConnectionAndLeavesNoThread) {
    LoopbackServer echo_server(echo);
    // Answers nothing until its connection is ended.
    LoopbackServer mute_server([](int fd) { read_all(fd); });
    HangingPort hanging = hanging_port();
    int const baseline = thread_count();

    FakeResolver dns;
    dns.add("echo.test", {echo_server.endpoint()});
    dns.add("mute.test", {mute_server.endpoint()});
    dns.add("hanging.test", {{IpAddress::v4(127, 0, 0, 1), hanging.port}});
    auto proxy = PublicProxy::start(loopback_options(dns));  // the real 10-15 s time-outs
    ASSERT_TRUE(proxy.has_value());

    UniqueFd tunnel = connect_loopback(proxy->port());
    send_text(tunnel.get(), "CONNECT echo.test:443 HTTP/1.1\r\n\r\nping");
    ASSERT_EQ(read_exact(tunnel.get(), kEstablished.size() + 4), std::string(kEstablished) + "ping");

    UniqueFd silent = connect_loopback(proxy->port());
    send_text(silent.get(), "GET http://echo.test/ HT");

    UniqueFd waiting = connect_loopback(proxy->port());
    send_text(waiting.get(), "GET http://mute.test/ HTTP/1.1\r\nHost: mute.test\r\n\r\n");

    UniqueFd connecting = connect_loopback(proxy->port());
    send_text(connecting.get(), "CONNECT hanging.test:443 HTTP/1.1\r\n\r\n");

    // Every connection is being served before the stop.
    corbelwick::test_support::wait_until([&] { return mute_server.connections() != 0 && dns.lookups() >= 3; });
    ASSERT_EQ(mute_server.connections(), 1);
    ASSERT_EQ(dns.lookups(), 3);
    EXPECT_GT(thread_count(), baseline);

    proxy->stop();
    for (int fd : {tunnel.get(), silent.get(), waiting.get(), connecting.get()}) EXPECT_TRUE(peer_closed(fd));
    EXPECT_EQ(wait_for_thread_count(baseline), baseline);
}

// The response direction is stuck: the client reads nothing, so the proxy waits in a
// send to it with bytes still in its pipe, while the upstream keeps sending.
TEST(ProxyStop, EndsATunnelStuckOnAClientThatReadsNothing) {
    std::atomic<std::size_t> flooded{0};
    LoopbackServer flood_server([&](int fd) {
        std::string const chunk(64 << 10, 'f');
        while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) flooded += chunk.size();
    });
    int const baseline = thread_count();
    FakeResolver dns;
    dns.add("flood.test", {flood_server.endpoint()});
    auto proxy = PublicProxy::start(loopback_options(dns));  // the real 15 s time-outs
    ASSERT_TRUE(proxy.has_value());

    UniqueFd tunnel = connect_loopback(proxy->port());
    send_text(tunnel.get(), "CONNECT flood.test:443 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(read_exact(tunnel.get(), kEstablished.size()), kEstablished);
    // More than the pipe holds has left the upstream, and then no more: the proxy waits.
    ASSERT_TRUE(corbelwick::test_support::wait_until([&] { return flooded.load() >= (1u << 20); }));
    corbelwick::test_support::wait_until([&, last = std::size_t{0}]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::exchange(last, flooded.load()) == flooded.load();
    });

    proxy->stop();
    read_all(tunnel.get());  // what was already on its way
    EXPECT_TRUE(peer_closed(tunnel.get()));
    EXPECT_EQ(wait_for_thread_count(baseline), baseline);
}

// A resolver that blocks until released, as the system resolver may for seconds.
struct BlockingResolver {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    Endpoint answer;

    Resolver resolver() const {
        return [state = state, answer = answer](std::string const&,
                                                std::uint16_t) -> HostResult<std::vector<Endpoint>> {
            std::unique_lock lock(state->mutex);
            state->entered = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            return std::vector<Endpoint>{answer};
        };
    }
    void wait_entered() const {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->entered; });
    }
    void release() const {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
};

TEST(ProxyStop, ConnectionInsideTheResolverConnectsNowhereAfterTheStop) {
    LoopbackServer upstream(echo);
    int const baseline = thread_count();
    BlockingResolver dns;
    dns.answer = upstream.endpoint();
    ProxyOptions options;
    options.resolver = dns.resolver();
    options.policy = policy_admitting_loopback;
    options.timings.stop_grace = 50ms;
    auto proxy = PublicProxy::start(options);
    ASSERT_TRUE(proxy.has_value());

    UniqueFd client = connect_loopback(proxy->port());
    send_text(client.get(), "CONNECT upstream.test:443 HTTP/1.1\r\n\r\n");
    dns.wait_entered();

    proxy->stop();  // returns after the grace period; the lookup cannot be interrupted
    EXPECT_FALSE(connect_loopback(proxy->port()));
    EXPECT_TRUE(peer_closed(client.get()));

    dns.release();
    EXPECT_EQ(wait_for_thread_count(baseline), baseline);
    EXPECT_EQ(upstream.connections(), 0);
}

}  // namespace
