// The connection handler on one real loopback connection: what the client sees and
// what the handler reports, for heads that must never reach an upstream. The real
// address policy is used; the resolver is a table.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "local_host/proxy/egress_proxy.hpp"
#include "local_host/proxy/proxy_request.hpp"
#include "loopback.hpp"

namespace {

using namespace proxy_test;
using corbelwick::local_host::HostResult;

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

// A head of exactly `size` bytes: a request line, one padding header, and the end.
std::string head_of_size(std::size_t size, std::string_view request_line = "GET https://refused.test/ HTTP/1.1") {
    std::string head(request_line);
    head += "\r\nX-Pad: ";
    std::size_t const rest = size - head.size() - 4;
    head.append(rest, 'p');
    head += "\r\n\r\n";
    EXPECT_EQ(head.size(), size);
    return head;
}

struct ForwardCase {
    std::string name;
    std::string sent;
    bool client_keeps_sending_side_open;
    std::string_view client_sees;
    std::string_view code;  // empty: the handler ends normally
    std::string_view message;
    int lookups;
};

std::vector<ForwardCase> forward_cases() {
    return {
        {"head of 16,385 bytes ending in CR LF CR LF is read", head_of_size(kMaxRequestHead + 1), true, kForbidden,
         "", "", 0},
        {"head of 16,386 bytes is too large", head_of_size(kMaxRequestHead + 2), true, "", "PROXY_HEADER_TOO_LARGE",
         "Proxy request rejected", 0},
        {"endless head is too large", std::string(40'000, 'a'), true, "", "PROXY_HEADER_TOO_LARGE",
         "Proxy request rejected", 0},
        {"client closes before the head ends", "GET http://public.test/ HTTP/1.1\r\nHost: x\r\n", false, "", "", "",
         0},
        {"head not UTF-8", "GET http://public.test/ HTTP/1.1\r\nX: \xfe\r\n\r\n", true, "", "PROXY_INVALID_REQUEST",
         "Invalid HTTP header", 0},
        {"request line with four parts", "GET http://public.test/ HTTP/1.1 x\r\n\r\n", true, "",
         "PROXY_INVALID_REQUEST", "Invalid HTTP request", 0},
        {"relative target", "GET /index.html HTTP/1.1\r\nHost: public.test\r\n\r\n", true, "", "PROXY_INVALID_URL",
         "Invalid target", 0},
        {"https without CONNECT", "GET https://public.test/ HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 0},
        {"bare line feed in the header section is refused unresolved",
         "GET http://public.test/ HTTP/1.1\r\nX: 1\nConnection: keep-alive\r\n\r\n", true, kForbidden, "", "", 0},
        {"user name", "GET http://me@public.test/ HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 0},
        {"password in a tunnel", "CONNECT :pw@public.test:443 HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 0},
        {"unresolvable name", "CONNECT nowhere.test:443 HTTP/1.1\r\n\r\n", true, "", "LOCAL_IO_ERROR",
         "failed to look up address information: Name or service not known", 1},
        {"unresolvable name on port 8080 is closed, not refused", "GET http://nowhere.test:8080/ HTTP/1.1\r\n\r\n",
         true, "", "LOCAL_IO_ERROR", "failed to look up address information: Name or service not known", 1},
        {"port 8443 is refused after resolution", "CONNECT public.test:8443 HTTP/1.1\r\n\r\n", true, kForbidden, "",
         "", 1},
        {"port 22 is refused", "GET http://public.test:22/ HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 1},
        {"name without addresses", "CONNECT empty.test:443 HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 1},
        {"name with one private address among public ones", "CONNECT mixed.test:443 HTTP/1.1\r\n\r\n", true,
         kForbidden, "", "", 1},
        {"name resolving to a private address", "GET http://private.test/ HTTP/1.1\r\n\r\n", true, kForbidden, "",
         "", 1},
        {"name resolving to IPv4-mapped loopback", "GET http://mapped.test/ HTTP/1.1\r\n\r\n", true, kForbidden, "",
         "", 1},
        {"name resolving to the metadata service", "GET http://metadata.test/ HTTP/1.1\r\n\r\n", true, kForbidden,
         "", "", 1},
        {"private IPv4 literal skips the resolver", "CONNECT 10.0.0.1:443 HTTP/1.1\r\n\r\n", true, kForbidden, "", "",
         0},
        {"loopback literal in another number form", "GET http://2130706433/ HTTP/1.1\r\n\r\n", true, kForbidden, "",
         "", 0},
        {"unique local IPv6 literal", "CONNECT [fd00::1]:443 HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 0},
        {"IPv4-mapped private literal", "GET http://[::ffff:192.168.0.1]/ HTTP/1.1\r\n\r\n", true, kForbidden, "",
         "", 0},
        {"mixed-case Connect", "Connect public.test:443 HTTP/1.1\r\n\r\n", true, kForbidden, "", "", 0},
    };
}

FakeResolver table_resolver() {
    FakeResolver dns;
    // Public addresses appear only where another rule refuses first: no test connects
    // anywhere but loopback.
    dns.add("public.test", {{IpAddress::v4(93, 184, 216, 34), 443}});
    dns.add("empty.test", {});
    dns.add("mixed.test", {{IpAddress::v4(93, 184, 216, 34), 443}, {IpAddress::v4(10, 1, 2, 3), 443}});
    dns.add("private.test", {{IpAddress::v4(192, 168, 1, 1), 80}});
    dns.add("mapped.test", {{*IpAddress::parse("::ffff:127.0.0.1"), 80}});
    dns.add("metadata.test", {{IpAddress::v4(169, 254, 169, 254), 80}});
    return dns;
}

TEST(ProxyForward, RefusesOrClosesExactlyAsTheRulesSay) {
    for (auto const& c : forward_cases()) {
        SCOPED_TRACE(c.name);
        FakeResolver dns = table_resolver();
        ProxyOptions options;
        options.resolver = dns.resolver();
        auto [client, server] = tcp_pair();

        HostResult<void> result;
        std::thread handler([&, server = std::move(server)]() mutable { result = forward(std::move(server), options); });
        send_text(client.get(), c.sent);
        if (!c.client_keeps_sending_side_open) ::shutdown(client.get(), SHUT_WR);
        std::string const seen = read_all(client.get());
        handler.join();

        EXPECT_EQ(seen, c.client_sees);
        if (c.code.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, c.code);
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_EQ(dns.lookups(), c.lookups);
    }
}

}  // namespace
