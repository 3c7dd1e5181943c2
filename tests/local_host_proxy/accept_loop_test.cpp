// The accept loop outlives failures that concern one connection or a passing shortage:
// running out of descriptors delays a connection instead of ending the proxy.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "local_host/proxy/egress_proxy.hpp"
#include "loopback.hpp"

namespace {

using namespace proxy_test;

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

// The lowest descriptor number not in use.
int lowest_free_descriptor() {
    int const fd = ::dup(0);
    ::close(fd);
    return fd;
}

TEST(ProxyAcceptLoop, OutOfDescriptorsDelaysConnectionsWithoutEndingTheProxy) {
    auto proxy = PublicProxy::start();
    ASSERT_TRUE(proxy.has_value());
    // The client's socket exists before the shortage; connecting needs no new one.
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit scarce = saved;
    scarce.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(proxy->port());
    int const connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Several back-offs pass in which accepting fails for want of a descriptor.
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);

    send_text(client.get(), "GET https://example.com/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(client.get()), kForbidden);

    UniqueFd later = connect_loopback(proxy->port());
    send_text(later.get(), "GET https://example.com/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(later.get()), kForbidden);
}

// A listener handed over (the command's own port inside its network namespace) is served
// by the same accept thread as the proxy's own, until the proxy stops.
TEST(ProxyAcceptLoop, HandedOverListenersAreServedUntilTheStop) {
    auto proxy = PublicProxy::start();
    ASSERT_TRUE(proxy.has_value());
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 2; ++i) {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener.get(), 8), 0);
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        ports.push_back(ntohs(address.sin_port));
        ASSERT_TRUE(proxy->serve_also(std::move(listener)).has_value());
    }
    ports.push_back(proxy->port());
    for (auto port : ports) {
        SCOPED_TRACE(port);
        UniqueFd client = connect_loopback(port);
        ASSERT_TRUE(client);
        send_text(client.get(), "GET https://example.com/ HTTP/1.1\r\n\r\n");
        EXPECT_EQ(read_all(client.get()), kForbidden);
    }
    proxy->stop();
    for (auto port : ports) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(connect_loopback(port)) << "still listening after the stop";
    }
}

}  // namespace
