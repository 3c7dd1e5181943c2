#include <gtest/gtest.h>

#include "remote_host/link/device_token.hpp"
#include "remote_host/socket/socket_url.hpp"

namespace corbelwick::remote_host {
namespace {

struct UrlCase {
    char const* api_base;
    char const* url;  // or the error text
    char const* host;
    std::uint16_t port;
    char const* host_header;
};

TEST(SocketUrl, SchemeChangedPathReplacedQueryKept) {
    UrlCase const cases[] = {
        {"https://127.0.0.1:8443/api?x=1", "wss://127.0.0.1:8443/v1/local-devices/socket?x=1", "127.0.0.1", 8443,
         "127.0.0.1:8443"},
        {"https://127.0.0.1/base/", "wss://127.0.0.1/v1/local-devices/socket", "127.0.0.1", 443, "127.0.0.1"},
        {"https://API.Example.com:443/a/b#frag", "wss://api.example.com/v1/local-devices/socket", "api.example.com",
         443, "api.example.com"},
        {"https://user:pw@example.com/?", "wss://example.com/v1/local-devices/socket?", "example.com", 443,
         "example.com"},
        {"https://[::1]:9000", "wss://[::1]:9000/v1/local-devices/socket", "::1", 9000, "[::1]:9000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.api_base);
        auto target = socket_target(c.api_base);
        ASSERT_TRUE(target.has_value()) << target.error().message;
        EXPECT_EQ(target->url, c.url);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->host_header, c.host_header);
    }
}

TEST(SocketUrl, OnlyHttpsBasesAreUsed) {
    struct Refused {
        char const* api_base;
        char const* error;
    };
    Refused const cases[] = {
        {"http://127.0.0.1:8080/", "Invalid WebSocket URL"},
        {"wss://example.com/", "Invalid WebSocket URL"},
        {"file:///tmp/x", "Invalid WebSocket URL"},
        {"mailto:a@example.com", "Invalid WebSocket URL"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://example.com:99999/", "invalid port number"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.api_base);
        auto target = socket_target(c.api_base);
        ASSERT_FALSE(target.has_value());
        EXPECT_EQ(target.error().message, c.error);
    }
}

TEST(DeviceToken, ControlCharactersAreRefused) {
    EXPECT_TRUE(is_usable_token("abc.DEF-123_~+/="));
    EXPECT_TRUE(is_usable_token("caf\xC3\xA9"));
    EXPECT_TRUE(is_usable_token(""));
    std::string_view const bad_tokens[] = {"a\r\nX-Evil: 1", "a\nb", "a\tb", std::string_view("a\0b", 3), "a\x7F"};
    for (auto bad : bad_tokens) {
        EXPECT_FALSE(is_usable_token(bad));
    }
}

}  // namespace
}  // namespace corbelwick::remote_host
