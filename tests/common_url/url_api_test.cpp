// The parts of the URL API that other modules build on: error texts, origins, ports,
// credentials, host kinds and the setters.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace corbelwick {
namespace {

Url parsed(std::string_view input) {
    auto url = Url::parse(input);
    EXPECT_TRUE(url) << input << ": " << (url ? "" : url.error().message);
    return url ? *url : *Url::parse("about:blank");
}

struct ErrorCase {
    std::string_view input;
    std::string_view base;  // empty: no base
    std::string_view error;
};
constexpr ErrorCase kErrorCases[] = {
    {"", "", url_error::kRelativeUrlWithoutBase},
    {"  \t ", "", url_error::kRelativeUrlWithoutBase},
    {"dashboard", "", url_error::kRelativeUrlWithoutBase},
    {"/dashboard", "", url_error::kRelativeUrlWithoutBase},
    {"dashboard", "mailto:someone@example.com", url_error::kRelativeUrlWithCannotBeABaseBase},
    {"https://", "", url_error::kEmptyHost},
    {"https://user@/x", "", url_error::kEmptyHost},
    {"https://:443/", "", url_error::kEmptyHost},
    {"https://example.com:99999/", "", url_error::kInvalidPortNumber},
    {"https://example.com:44x/", "", url_error::kInvalidPortNumber},
    {"https://1.2.3.256/", "", url_error::kInvalidIpv4Address},
    {"https://0x100000000/", "", url_error::kInvalidIpv4Address},
    {"https://[::1/", "", url_error::kInvalidIpv6Address},
    {"https://[1:2:3]/", "", url_error::kInvalidIpv6Address},
    {"https://exa mple.com/", "", url_error::kInvalidDomainCharacter},
    {"https://exa%25mple.com/", "", url_error::kInvalidDomainCharacter},
    {"https://a<b/", "", url_error::kInvalidDomainCharacter},
    {"foo://a<b/", "", url_error::kInvalidDomainCharacter},
    {"https://xn--a.com/", "", url_error::kInvalidInternationalDomainName},
    {"https://\xEF\xB7\x90zyx.com/", "", url_error::kInvalidInternationalDomainName},
    {"https://%C2%AD/", "", url_error::kEmptyHost},
};

TEST(UrlApi, FailuresCarryTheParserErrorTexts) {
    for (auto const& c : kErrorCases) {
        SCOPED_TRACE(c.input);
        std::optional<Url> base;
        if (!c.base.empty())
            base = parsed(c.base);
        auto url = Url::parse(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(url) << url->href();
        EXPECT_EQ(url.error().message, c.error);
    }
}

TEST(UrlApi, ErrorTextsAreTheFixedTexts) {
    EXPECT_EQ(url_error::kEmptyHost, "empty host");
    EXPECT_EQ(url_error::kInvalidInternationalDomainName, "invalid international domain name");
    EXPECT_EQ(url_error::kInvalidPortNumber, "invalid port number");
    EXPECT_EQ(url_error::kInvalidIpv4Address, "invalid IPv4 address");
    EXPECT_EQ(url_error::kInvalidIpv6Address, "invalid IPv6 address");
    EXPECT_EQ(url_error::kInvalidDomainCharacter, "invalid domain character");
    EXPECT_EQ(url_error::kRelativeUrlWithoutBase, "relative URL without a base");
    EXPECT_EQ(url_error::kRelativeUrlWithCannotBeABaseBase,
              "relative URL with a cannot-be-a-base base");
    EXPECT_EQ(url_error::kSetHostOnCannotBeABaseUrl,
              "a cannot-be-a-base URL doesn't have a host to set");
    EXPECT_EQ(url_error::kOverflow, "URLs more than 4 GB are not supported");
}

TEST(UrlApi, OriginSerialisation) {
    struct Case {
        std::string_view input, origin;
    };
    constexpr Case kCases[] = {
        {"https://example.com:8443/a?b#c", "https://example.com:8443"},
        {"https://example.com:443/", "https://example.com"},
        {"HTTPS://User:Pw@EXAMPLE.com/", "https://example.com"},
        {"http://[::1]:80/", "http://[::1]"},
        {"http://127.1:8080/", "http://127.0.0.1:8080"},
        {"wss://host:444/", "wss://host:444"},
        {"ftp://host/", "ftp://host"},
        {"blob:https://app.example.com/5b1c", "https://app.example.com"},
        {"blob:file:///x", "null"},
        {"file:///etc/hosts", "null"},
        {"mailto:someone@example.com", "null"},
        {"corbelwick://auth?code=1", "null"},
        {"data:text/plain,hi", "null"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.input);
        auto origin = parsed(c.input).origin();
        EXPECT_EQ(origin.serialize(), c.origin);
        EXPECT_EQ(origin.is_opaque(), c.origin == "null");
    }
}

TEST(UrlApi, SameOriginComparesTupleOriginsOnly) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    constexpr Case kCases[] = {
        {"https://example.com/dashboard", "https://example.com:443/auth", true},
        {"https://EXAMPLE.com./", "https://example.com./", true},
        {"https://user:pw@example.com/", "https://example.com/", true},
        {"https://example.com/", "http://example.com/", false},
        {"https://example.com/", "https://example.com:8443/", false},
        {"https://example.com/", "https://www.example.com/", false},
        {"https://example.com./", "https://example.com/", false},
        {"file:///a", "file:///a", false},
        {"corbelwick://x", "corbelwick://x", false},
        {"file:///a", "https://example.com/", false},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        EXPECT_EQ(parsed(c.a).origin().same_origin(parsed(c.b).origin()), c.same);
        EXPECT_EQ(parsed(c.a).origin() == parsed(c.b).origin(), c.same);
    }
    auto opaque = parsed("data:,x").origin();
    Origin copy = opaque;
    EXPECT_FALSE(opaque == opaque);
    EXPECT_FALSE(opaque == copy);
    EXPECT_TRUE(Origin("https", parsed("https://a.test/").parsed_host(), 443) ==
                parsed("https://a.test/").origin());
}

TEST(UrlApi, CredentialsAndPorts) {
    struct Case {
        std::string_view input;
        bool credentials;
        std::optional<uint16_t> port, port_or_default;
    };
    Case const cases[] = {
        {"https://user@example.com/", true, std::nullopt, 443},
        {"https://:secret@example.com/", true, std::nullopt, 443},
        {"https://@example.com/", false, std::nullopt, 443},
        {"https://example.com:8443/", false, 8443, 8443},
        {"https://example.com:443/", false, std::nullopt, 443},
        {"http://example.com:0443/", false, 443, 443},
        {"ws://example.com/", false, std::nullopt, 80},
        {"ftp://example.com/", false, std::nullopt, 21},
        {"file:///tmp/x", false, std::nullopt, std::nullopt},
        {"foo://example.com:5/", false, 5, 5},
        {"foo://example.com/", false, std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parsed(c.input);
        EXPECT_EQ(url.has_credentials(), c.credentials);
        EXPECT_EQ(url.port(), c.port);
        EXPECT_EQ(url.port_or_default(), c.port_or_default);
    }
    auto url = parsed("https://us%20er:p%40ss@example.com/");
    EXPECT_EQ(url.username(), "us%20er");
    EXPECT_EQ(url.password(), "p%40ss");
}

TEST(UrlApi, HostKindsAndAddresses) {
    struct Case {
        std::string_view input;
        HostKind kind;
        std::string_view hostname;
    };
    constexpr Case kCases[] = {
        {"https://Example.COM/", HostKind::domain, "example.com"},
        {"http://127.1/", HostKind::ipv4, "127.0.0.1"},
        {"http://0x7f.0.0.1/", HostKind::ipv4, "127.0.0.1"},
        {"http://017700000001/", HostKind::ipv4, "127.0.0.1"},
        {"http://[0:0::1]/", HostKind::ipv6, "[::1]"},
        {"http://[::ffff:127.0.0.1]/", HostKind::ipv6, "[::ffff:7f00:1]"},
        {"foo://Example.COM/", HostKind::opaque, "Example.COM"},
        {"foo://[::1]/", HostKind::ipv6, "[::1]"},
        {"foo:///x", HostKind::empty, ""},
        {"file:///etc/hosts", HostKind::empty, ""},
        {"file://localhost/etc/hosts", HostKind::empty, ""},
        {"mailto:someone@example.com", HostKind::none, ""},
        {"foo:/x", HostKind::none, ""},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = parsed(c.input);
        EXPECT_EQ(url.host_kind(), c.kind);
        EXPECT_EQ(url.hostname(), c.hostname);
        EXPECT_EQ(url.has_host(), c.kind != HostKind::none);
    }
    EXPECT_EQ(parsed("http://127.1/").ipv4(), Ipv4Address{0x7F000001});
    EXPECT_EQ(parsed("http://example.com/").ipv4(), std::nullopt);
    EXPECT_EQ(parsed("http://[::ffff:127.0.0.1]/").ipv6(),
              (Ipv6Address{0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 1}));
    EXPECT_EQ(parsed("http://[::1]:8080/").host(), "[::1]:8080");
    EXPECT_EQ(parsed("http://[::1]:8080/").hostname(), "[::1]");
}

TEST(UrlApi, ParseUrlHostMatchesUrlHosts) {
    auto host = parse_url_host("LOCALHOST");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->kind, HostKind::domain);
    EXPECT_EQ(host->text, "localhost");
    host = parse_url_host("[::1]");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ipv6, (Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
    host = parse_url_host("10.0.0.1");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->ipv4, Ipv4Address{0x0A000001});
    EXPECT_EQ(parse_url_host("", false)->kind, HostKind::empty);
    EXPECT_EQ(parse_url_host("").error().message, url_error::kEmptyHost);
    EXPECT_EQ(serialize_ipv6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1");
    EXPECT_EQ(serialize_ipv4(0xC0A80001), "192.168.0.1");
}

TEST(UrlApi, ResolvingAPathAgainstABase) {
    auto base = parsed("https://app.example.com/some/page?x=1#top");
    struct Case {
        std::string_view input, href;
    };
    constexpr Case kCases[] = {
        {"/dashboard", "https://app.example.com/dashboard"},
        {"/dashboard/chat?tab=2", "https://app.example.com/dashboard/chat?tab=2"},
        {"other", "https://app.example.com/some/other"},
        {"../up/./x/%2e%2E/y", "https://app.example.com/up/y"},
        {"?q", "https://app.example.com/some/page?q"},
        {"#f", "https://app.example.com/some/page?x=1#f"},
        {"//other.example/", "https://other.example/"},
        {"\\\\other.example\\a", "https://other.example/a"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.input);
        auto url = base.resolve(c.input);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(UrlApi, SetPathnameKeepsQueryAndFragment) {
    auto url = parsed("https://example.com/app/x?keep=1#frag");
    url.set_pathname("/dashboard/chat");
    EXPECT_EQ(url.href(), "https://example.com/dashboard/chat?keep=1#frag");
    url.set_pathname("a b?c#d/./x/../e");
    EXPECT_EQ(url.pathname(), "/a%20b%3Fc%23d/e");
    EXPECT_EQ(url.query(), "keep=1");
    url.set_pathname("");
    EXPECT_EQ(url.href(), "https://example.com/?keep=1#frag");
    url.set_pathname("\\a\\b");  // a backslash is a separator in special URLs
    EXPECT_EQ(url.pathname(), "/a/b");

    auto opaque = parsed("mailto:someone@example.com?subject=x");
    opaque.set_pathname("other");
    EXPECT_EQ(opaque.href(), "mailto:someone@example.com?subject=x");

    auto hostless = parsed("foo:/x");
    hostless.set_pathname("//y");
    EXPECT_EQ(hostless.href(), "foo:/.//y");
    EXPECT_EQ(Url::parse(hostless.href())->href(), hostless.href());
}

TEST(UrlApi, SetSearchAndHash) {
    auto url = parsed("https://example.com/p?old#f");
    url.set_search("?a=b c'd#e");
    EXPECT_EQ(url.href(), "https://example.com/p?a=b%20c%27d%23e#f");
    EXPECT_EQ(url.query(), "a=b%20c%27d%23e");
    url.set_search("");
    EXPECT_EQ(url.query(), std::nullopt);
    EXPECT_EQ(url.href(), "https://example.com/p#f");
    url.set_search("?");
    EXPECT_EQ(url.href(), "https://example.com/p?#f");
    EXPECT_EQ(url.search(), "");

    url.set_hash("#x y`");
    EXPECT_EQ(url.hash(), "#x%20y%60");
    url.set_hash("");
    EXPECT_EQ(url.fragment(), std::nullopt);
    EXPECT_EQ(url.href(), "https://example.com/p?");
    EXPECT_EQ(url.serialize(true), "https://example.com/p?");

    auto non_special = parsed("foo://h/p");
    non_special.set_search("it's");
    EXPECT_EQ(non_special.href(), "foo://h/p?it's");
}

TEST(UrlApi, FormUrlencodedSerialisation) {
    EXPECT_EQ(form_urlencoded_serialize({}), "");
    EXPECT_EQ(form_urlencoded_serialize({{"ticket", "a b&c=d"}, {"name", "Zo\xC3\xAB's PC ~!*-._"}}),
              "ticket=a+b%26c%3Dd&name=Zo%C3%AB%27s+PC+%7E%21*-._");
    EXPECT_EQ(form_urlencoded_serialize({{"", ""}, {"+", "%"}}), "=&%2B=%25");
    // Invalid UTF-8 is sent as U+FFFD rather than as stray bytes.
    EXPECT_EQ(form_urlencoded_serialize({{"a", "\xFF"}}), "a=%EF%BF%BD");
}

TEST(UrlApi, PercentEncodingHelpers) {
    EXPECT_EQ(percent_decode("%41%zz%4%e2%98%83"), "A%zz%4\xE2\x98\x83");
    EXPECT_EQ(percent_encode("a b/c?d", PercentEncodeSet::path), "a%20b/c%3Fd");
    EXPECT_EQ(percent_encode("a b/c?d", PercentEncodeSet::component), "a%20b%2Fc%3Fd");
    EXPECT_EQ(percent_encode("a b", PercentEncodeSet::form_urlencoded, true), "a+b");
    EXPECT_EQ(percent_encode("'", PercentEncodeSet::query), "'");
    EXPECT_EQ(percent_encode("'", PercentEncodeSet::special_query), "%27");
    EXPECT_EQ(percent_encode("\x7F\xC3\xA9", PercentEncodeSet::c0_control), "%7F%C3%A9");
}

TEST(UrlApi, IsSpecialAndDefaultPorts) {
    EXPECT_TRUE(parsed("HTTPS://x/").is_special());
    EXPECT_FALSE(parsed("corbelwick://x/").is_special());
    EXPECT_TRUE(parsed("mailto:x").has_opaque_path());
    EXPECT_EQ(parsed("HTTPS://x/").scheme(), "https");
    EXPECT_EQ(parsed("HTTPS://x/").protocol(), "https:");
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_TRUE(is_special_scheme("file"));
    EXPECT_FALSE(is_special_scheme("blob"));
}

}  // namespace
}  // namespace corbelwick
