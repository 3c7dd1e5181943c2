// The request head rules on texts: what is refused, what closes the connection, what is
// admitted, and the exact head sent upstream.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "local_host/proxy/proxy_request.hpp"

namespace {

using namespace corbelwick::local_host;
using namespace corbelwick::local_host::proxy;

enum class Outcome { admitted, refused, closed };

struct RequestCase {
    std::string_view name;
    std::string_view head;
    Outcome outcome;
    // admitted: whether it is a tunnel, its port and its host; closed: code and message.
    bool tunnel = false;
    std::uint16_t port = 0;
    std::string_view host_or_code = "";
    std::string_view message = "";
};

using namespace std::string_view_literals;

constexpr RequestCase kRequests[] = {
    {"plain GET", "GET http://example.com/a HTTP/1.1\r\nHost: example.com\r\n\r\n", Outcome::admitted, false, 80,
     "example.com"},
    {"explicit port 443 on http", "GET http://example.com:443/ HTTP/1.1\r\n\r\n", Outcome::admitted, false, 443,
     "example.com"},
    {"port 8080 is judged after resolution", "GET http://example.com:8080/ HTTP/1.1\r\n\r\n", Outcome::admitted,
     false, 8080, "example.com"},
    {"CONNECT with port", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", Outcome::admitted,
     true, 443, "example.com"},
    {"CONNECT without port defaults to 443", "CONNECT example.com HTTP/1.1\r\n\r\n", Outcome::admitted, true, 443,
     "example.com"},
    {"CONNECT to port 80", "CONNECT example.com:80 HTTP/1.1\r\n\r\n", Outcome::admitted, true, 80, "example.com"},
    {"CONNECT to port 8443", "CONNECT example.com:8443 HTTP/1.1\r\n\r\n", Outcome::admitted, true, 8443,
     "example.com"},
    {"host is lower-cased", "GET http://EXAMPLE.com/ HTTP/1.1\r\n\r\n", Outcome::admitted, false, 80, "example.com"},
    {"IPv4 number forms", "GET http://0x7f.1/ HTTP/1.1\r\n\r\n", Outcome::admitted, false, 80, "127.0.0.1"},
    {"IPv6 literal", "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", Outcome::admitted, true, 443, "[::1]"},
    {"runs of white space", "GET \t http://a.test/   HTTP/1.1 \r\n\r\n", Outcome::admitted, false, 80, "a.test"},
    {"Unicode white space separates", "GET\xc2\xa0http://a.test/\xe3\x80\x80HTTP/1.1\r\n\r\n", Outcome::admitted,
     false, 80, "a.test"},
    {"version is not looked at", "GET http://a.test/ SPDY/9\r\n\r\n", Outcome::admitted, false, 80, "a.test"},
    {"request line ended by a bare line feed", "GET http://a.test/ HTTP/1.1\nHost: a\r\n\r\n", Outcome::admitted,
     false, 80, "a.test"},
    {"empty user info is no user info", "GET http://@a.test/ HTTP/1.1\r\n\r\n", Outcome::admitted, false, 80,
     "a.test"},

    {"https without CONNECT", "GET https://example.com/ HTTP/1.1\r\n\r\n", Outcome::refused},
    {"ftp target", "GET ftp://example.com/ HTTP/1.1\r\n\r\n", Outcome::refused},
    {"mixed-case Connect is an ordinary method", "Connect example.com:443 HTTP/1.1\r\n\r\n", Outcome::refused},
    {"lower-case connect", "connect example.com:443 HTTP/1.1\r\n\r\n", Outcome::refused},
    {"user name", "GET http://user@example.com/ HTTP/1.1\r\n\r\n", Outcome::refused},
    {"password", "GET http://:secret@example.com/ HTTP/1.1\r\n\r\n", Outcome::refused},
    {"user and password in CONNECT", "CONNECT user:pw@example.com:443 HTTP/1.1\r\n\r\n", Outcome::refused},
    {"bare line feed inside the header section",
     "GET http://a.test/ HTTP/1.1\r\nX: 1\nProxy-Authorization: Basic YTpi\nConnection: keep-alive\r\n\r\n",
     Outcome::refused},
    {"bare carriage return inside a header line", "GET http://a.test/ HTTP/1.1\r\nX: 1\rConnection: x\r\n\r\n",
     Outcome::refused},
    {"bare line feed after a bare-LF request line", "GET http://a.test/ HTTP/1.1\nHost: a\nX: 1\r\n\r\n",
     Outcome::refused},
    {"bare carriage return ending a header line", "GET http://a.test/ HTTP/1.1\r\nHost: a\r\r\n\r\n",
     Outcome::refused},
    {"empty line before the last", "GET http://a.test/ HTTP/1.1\n\r\nHost: a\r\n\r\n", Outcome::refused},
    {"bare line feed in a tunnel's headers", "CONNECT a.test:443 HTTP/1.1\r\nHost: a\nX: 1\r\n\r\n",
     Outcome::refused},

    {"relative target", "GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_URL", "Invalid target"},
    {"empty host", "GET http:// HTTP/1.1\r\n\r\n", Outcome::closed, false, 0, "PROXY_INVALID_URL", "Invalid target"},
    {"CONNECT without host", "CONNECT :443 HTTP/1.1\r\n\r\n", Outcome::closed, false, 0, "PROXY_INVALID_URL",
     "Invalid target"},
    {"port out of range", "GET http://a.test:70000/ HTTP/1.1\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_URL", "Invalid target"},
    {"four parts", "GET http://a.test/ HTTP/1.1 extra\r\n\r\n", Outcome::closed, false, 0, "PROXY_INVALID_REQUEST",
     "Invalid HTTP request"},
    {"two parts", "GET http://a.test/\r\n\r\n", Outcome::closed, false, 0, "PROXY_INVALID_REQUEST",
     "Invalid HTTP request"},
    {"empty request line", "\r\n\r\n", Outcome::closed, false, 0, "PROXY_INVALID_REQUEST", "Invalid HTTP request"},
    {"blank in the target", "GET http://a.test/x y HTTP/1.1\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP request"},
    {"invalid byte in a header", "GET http://a.test/ HTTP/1.1\r\nX: \xff\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP header"},
    {"overlong form", "GET http://a.test/\xc0\xaf HTTP/1.1\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP header"},
    {"surrogate", "GET http://a.test/ HTTP/1.1\r\nX: \xed\xa0\x80\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP header"},
    {"truncated sequence", "GET http://a.test/ HTTP/1.1\r\nX: \xe2\x82\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP header"},
    {"above U+10FFFF", "GET http://a.test/ HTTP/1.1\r\nX: \xf4\x90\x80\x80\r\n\r\n", Outcome::closed, false, 0,
     "PROXY_INVALID_REQUEST", "Invalid HTTP header"},
};

TEST(ProxyRequest, HeadsAreAdmittedRefusedOrClosed) {
    for (auto const& c : kRequests) {
        SCOPED_TRACE(c.name);
        auto const parsed = parse_request(c.head);
        switch (c.outcome) {
            case Outcome::admitted:
                ASSERT_TRUE(parsed.has_value()) << parsed.error();
                ASSERT_TRUE(parsed->has_value());
                EXPECT_EQ((*parsed)->tunnel, c.tunnel);
                EXPECT_EQ((*parsed)->port, c.port);
                EXPECT_EQ((*parsed)->url.hostname(), c.host_or_code);
                break;
            case Outcome::refused:
                ASSERT_TRUE(parsed.has_value()) << parsed.error();
                EXPECT_FALSE(parsed->has_value());
                break;
            case Outcome::closed:
                ASSERT_FALSE(parsed.has_value());
                EXPECT_EQ(parsed.error().code, c.host_or_code);
                EXPECT_EQ(parsed.error().message, c.message);
                break;
        }
    }
}

TEST(ProxyRequest, ValidUtf8IsAccepted) {
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_TRUE(valid_utf8("plain ascii"));
    EXPECT_TRUE(valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
    EXPECT_TRUE(valid_utf8("\xed\x9f\xbf"));  // U+D7FF, just below the surrogates
    EXPECT_FALSE(valid_utf8("\x80"));
    EXPECT_FALSE(valid_utf8("\xc1\xbf"));
    EXPECT_FALSE(valid_utf8("\xe0\x9f\xbf"));
    EXPECT_FALSE(valid_utf8("\xf0\x8f\xbf\xbf"));
    EXPECT_FALSE(valid_utf8("\xf5\x80\x80\x80"));
}

std::string upstream_head_for(std::string_view head) {
    auto parsed = parse_request(head);
    EXPECT_TRUE(parsed.has_value() && parsed->has_value());
    if (!parsed || !*parsed) return {};
    return upstream_request_head(**parsed);
}

struct UpstreamCase {
    std::string_view name;
    std::string_view head;
    std::string_view upstream;
};

constexpr UpstreamCase kUpstreamHeads[] = {
    {"version replaced, fragment and hop-by-hop headers dropped",
     "GET http://host.test/path?q=1#frag HTTP/1.0\r\nHost: host.test\r\nConnection: keep-alive\r\n"
     "Proxy-Authorization: Basic YTpi\r\n\r\n",
     "GET /path?q=1 HTTP/1.1\r\nHost: host.test\r\nConnection: close\r\n\r\n"},
    {"client's header order and spelling kept",
     "POST http://host.test/submit HTTP/1.1\r\nX-B: 2\r\nhost: other.test\r\nX-A:  1 \r\n"
     "Content-Length: 3\r\n\r\n",
     "POST /submit HTTP/1.1\r\nX-B: 2\r\nhost: other.test\r\nX-A:  1 \r\nContent-Length: 3\r\n"
     "Connection: close\r\n\r\n"},
    {"hop-by-hop names in any case",
     "GET http://host.test/ HTTP/1.1\r\nPROXY-CONNECTION: keep-alive\r\nconnection: Upgrade\r\n"
     "pRoXy-AuThOrIzAtIoN: x\r\nAccept: */*\r\n\r\n",
     "GET / HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
    {"whole names only; a blank before the colon is another name",
     "GET http://host.test/ HTTP/1.1\r\nConnection-Extra: a\r\nConnection : b\r\nXConnection: c\r\n\r\n",
     "GET / HTTP/1.1\r\nConnection-Extra: a\r\nConnection : b\r\nXConnection: c\r\nConnection: close\r\n\r\n"},
    {"a line without a colon passes unchanged",
     "GET http://host.test/ HTTP/1.1\r\nno colon here\r\nconnection\r\n\r\n",
     "GET / HTTP/1.1\r\nno colon here\r\nConnection: close\r\n\r\n"},
    {"request line ended by a bare line feed keeps every header",
     "GET http://host.test/ HTTP/1.0\nHost: host.test\r\nAuthorization: Basic YTpi\r\nConnection: x\r\n\r\n",
     "GET / HTTP/1.1\r\nHost: host.test\r\nAuthorization: Basic YTpi\r\nConnection: close\r\n\r\n"},
    {"empty path becomes /", "GET http://host.test HTTP/1.1\r\n\r\n",
     "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"},
    {"empty query kept", "GET http://host.test/p? HTTP/1.1\r\n\r\n",
     "GET /p? HTTP/1.1\r\nConnection: close\r\n\r\n"},
    {"path and query as the URL serialises them", "GET http://host.test/a/../b%41/c?x=\"y\" HTTP/1.1\r\n\r\n",
     "GET /b%41/c?x=%22y%22 HTTP/1.1\r\nConnection: close\r\n\r\n"},
};

TEST(ProxyRequest, UpstreamHeads) {
    for (auto const& c : kUpstreamHeads) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upstream_head_for(c.head), c.upstream);
    }
}

TEST(ProxyRequest, HeadCompleteOnlyAtCrLfCrLf) {
    EXPECT_FALSE(head_complete(""));
    EXPECT_FALSE(head_complete("\r\n\r"));
    EXPECT_FALSE(head_complete("GET / HTTP/1.1\n\n"));
    EXPECT_TRUE(head_complete("\r\n\r\n"));
    EXPECT_TRUE(head_complete("GET / HTTP/1.1\r\n\r\n"));
}

}  // namespace
