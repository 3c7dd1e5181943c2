#include "manifest/configuration.hpp"
#include "shell/access/native_access.hpp"
#include "shell/access/web_url.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

Environment with_base(std::optional<std::string> value) {
    if (!value) return fixed_environment({});
    return fixed_environment({{std::string(kWebBaseVariable), *value}});
}

struct ResolveCase {
    std::optional<std::string> variable;
    std::string_view path;
    std::string_view url;    // expected href, or empty when an error is expected
    std::string_view error;
};

TEST(ResolveAppUrl, EnvironmentCases) {
    std::string const built_in = std::string(manifest::web_origin()) + "/dashboard/chat";
    ResolveCase const cases[] = {
        {"  https://example.test/app/  ", "/dashboard/chat", "https://example.test/dashboard/chat", ""},
        {"https://example.test", "/dashboard", "https://example.test/dashboard", ""},
        {"https://example.test:8443/x?q=1#f", "/dashboard/chat", "https://example.test:8443/dashboard/chat", ""},
        {"HTTPS://EXAMPLE.test:443", "/auth", "https://example.test/auth", ""},
        {"\thttps://example.test\n", "/dashboard", "https://example.test/dashboard", ""},
        {"\u00a0\u3000https://example.test\u2003", "/dashboard", "https://example.test/dashboard", ""},
        {"\u00a0", "/dashboard", "", url_error::kRelativeUrlWithoutBase},
        {"http://localhost:3000", "/dashboard/chat", "", kHttpsRequiredText},
        {"http://example.test", "/dashboard", "", kHttpsRequiredText},
        {"wss://example.test", "/dashboard", "", kHttpsRequiredText},
        {"https://user@example.test", "/dashboard", "", kHttpsRequiredText},
        {"https://:secret@example.test", "/dashboard", "", kHttpsRequiredText},
        {"", "/dashboard", "", url_error::kRelativeUrlWithoutBase},
        {"   ", "/dashboard", "", url_error::kRelativeUrlWithoutBase},
        {"example.test", "/dashboard", "", url_error::kRelativeUrlWithoutBase},
        {"https://", "/dashboard", "", url_error::kEmptyHost},
        {"https://example.test:99999", "/dashboard", "", url_error::kInvalidPortNumber},
        {"https://exa mple.test", "/dashboard", "", url_error::kInvalidDomainCharacter},
        {std::string("\xff\xfe"), "/dashboard/chat", built_in, ""},  // not text: the built-in base
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.variable.value_or("<unset>"));
        auto url = resolve_app_url(with_base(c.variable), c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(url) << url.error().message;
            EXPECT_EQ(url->href(), c.url);
        } else {
            ASSERT_FALSE(url) << url->href();
            EXPECT_EQ(url.error().message, c.error);
        }
    }
}

TEST(ResolveAppUrl, UnsetUsesTheBuiltInOrigin) {
    auto url = resolve_app_url(with_base(std::nullopt), "/dashboard/chat");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->href(), std::string(manifest::web_origin()) + "/dashboard/chat");
    EXPECT_EQ(url->scheme(), "https");
}

TEST(ResolveAppUrl, ReadsTheEnvironmentOnEveryCall) {
    std::string value = "https://one.test";
    Environment env = [&](std::string_view) -> std::optional<std::string> { return value; };
    EXPECT_EQ(resolve_app_url(env, "/a")->href(), "https://one.test/a");
    value = "https://two.test";
    EXPECT_EQ(resolve_app_url(env, "/a")->href(), "https://two.test/a");
}

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return std::move(parsed).value();
}

struct OriginCase {
    std::string_view url;
    bool same_trusted_origin;
    bool desktop_web_url;
};

TEST(TrustedOrigin, SameOriginAndNavigationTest) {
    auto env = with_base("https://example.test");
    auto trusted = url("https://example.test/dashboard");
    OriginCase const cases[] = {
        {"https://example.test/dashboard", true, true},
        {"https://example.test:443/anything?x=1", true, true},
        {"https://EXAMPLE.test/", true, true},
        {"https://example.test:8443/dashboard", false, false},
        {"http://example.test/dashboard", false, false},
        {"https://other.test/dashboard", false, false},
        {"https://example.test.evil.test/dashboard", false, false},
        {"https://user:pw@example.test/dashboard", false, true},
        {"https://user@example.test/dashboard", false, true},
        {"corbelwick-app://localhost/index.html", false, false},
        {"data:text/html,hi", false, false},
        {"about:blank", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto u = url(c.url);
        EXPECT_EQ(native_access::same_trusted_origin(u, trusted), c.same_trusted_origin);
        EXPECT_EQ(is_desktop_web_url(env, u), c.desktop_web_url);
    }
    EXPECT_FALSE(is_desktop_web_url(with_base("http://example.test"), url("http://example.test/dashboard")));
}

struct CallerCase {
    std::string_view label;
    std::string_view url;
    bool dashboard_only;
    bool allowed;
};

TEST(AllowedCaller, LabelOriginAndPathRules) {
    auto trusted = url("https://example.test/dashboard");
    CallerCase const cases[] = {
        {"main", "https://example.test/dashboard", true, true},
        {"main", "https://example.test:443/dashboard?x=1", true, true},
        {"main", "https://example.test/dashboard/chat#f", true, true},
        {"main", "https://example.test/dashboard/", true, true},
        {"main", "https://example.test/dashboardx", true, false},
        {"main", "https://example.test/dashboards", false, false},
        {"main", "https://example.test/Dashboard", true, false},
        {"main", "https://example.test/", false, false},
        {"main", "https://example.test/settings", false, false},
        {"main", "https://example.test/auth/sign-in", false, true},
        {"main", "https://example.test/auth/sign-in", true, false},
        {"main", "https://example.test/auth", false, true},
        {"main", "https://example.test/authx", false, false},
        {"main", "https://example.test/authx", true, false},
        {"main", "https://example.test/x/../dashboard", true, true},
        {"main", "https://user:pw@example.test/dashboard", true, false},
        {"main", "http://example.test/dashboard", true, false},
        {"main", "https://example.test:8443/dashboard", true, false},
        {"hub", "https://example.test/dashboard", false, false},
        {"preview", "https://example.test/dashboard", false, false},
        {"Main", "https://example.test/dashboard", false, false},
        {"main2", "https://example.test/dashboard", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::string(c.url) + (c.dashboard_only ? " dashboard" : " any"));
        EXPECT_EQ(native_access::is_allowed_caller(c.label, url(c.url), trusted, c.dashboard_only), c.allowed);
    }
}

TEST(AllowedAuthUrl, SignInPagesOfTheTrustedOrigin) {
    auto trusted = url("https://example.test/dashboard");
    EXPECT_TRUE(native_access::is_allowed_auth_url(url("https://example.test/auth"), trusted));
    EXPECT_TRUE(native_access::is_allowed_auth_url(url("https://example.test/auth/callback?x"), trusted));
    EXPECT_FALSE(native_access::is_allowed_auth_url(url("https://example.test/authx"), trusted));
    EXPECT_FALSE(native_access::is_allowed_auth_url(url("https://example.test/dashboard"), trusted));
    EXPECT_FALSE(native_access::is_allowed_auth_url(url("https://a:b@example.test/auth"), trusted));
    EXPECT_FALSE(native_access::is_allowed_auth_url(url("https://other.test/auth"), trusted));
}

}  // namespace
}  // namespace corbelwick::shell
