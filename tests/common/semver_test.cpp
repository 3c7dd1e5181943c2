#include "common/semver.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace corbelwick {

void PrintTo(Version const& version, std::ostream* os) { *os << version.to_string(); }

namespace {

Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
    return parsed ? *parsed : Version{};
}

TEST(SemVer, ParsesThePartsAndWritesThemBack) {
    Version version = v("0.3.0-rc.8");
    EXPECT_EQ(version.major, 0u);
    EXPECT_EQ(version.minor, 3u);
    EXPECT_EQ(version.patch, 0u);
    EXPECT_EQ(version.prerelease, (std::vector<std::string>{"rc", "8"}));
    EXPECT_EQ(version.prerelease_text(), "rc.8");
    EXPECT_TRUE(version.is_prerelease());
    EXPECT_FALSE(version.has_build());

    std::string_view const round_trips[] = {
        "0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
        "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.4.0+build.7", "1.0.0-0A.is.legal",
        "18446744073709551615.18446744073709551615.18446744073709551615",
        "1.0.0-99999999999999999999999", "1.0.0+001",
    };
    for (auto text : round_trips) EXPECT_EQ(v(text).to_string(), text);
    EXPECT_FALSE(v("1.4.0").is_prerelease());
    EXPECT_TRUE(v("1.4.0+build.7").has_build());
}

TEST(SemVer, RefusesLooseForms) {
    struct Bad {
        std::string_view text, error;
    };
    Bad const cases[] = {
        {"", "empty version"},
        {"v1.2.3", "invalid character in major version"},
        {" 1.2.3", "invalid character in major version"},
        {"1.2.3 ", "invalid character in patch version"},
        {"1.2", "expected MAJOR.MINOR.PATCH"},
        {"1.2.3.4", "expected MAJOR.MINOR.PATCH"},
        {"1", "expected MAJOR.MINOR.PATCH"},
        {"01.2.3", "leading zero in major version"},
        {"1.02.3", "leading zero in minor version"},
        {"1.2.03", "leading zero in patch version"},
        {"1..3", "empty minor version"},
        {".2.3", "empty major version"},
        {"1.2.", "empty patch version"},
        {"1.2.3-", "empty identifier in pre-release"},
        {"1.2.3-a..b", "empty identifier in pre-release"},
        {"1.2.3-a.", "empty identifier in pre-release"},
        {"1.2.3-01", "leading zero in pre-release identifier"},
        {"1.2.3-a.00", "leading zero in pre-release identifier"},
        {"1.2.3-a_b", "invalid character in pre-release"},
        {"1.2.3+", "empty identifier in build metadata"},
        {"1.2.3+a+b", "invalid character in build metadata"},
        {"1.2.3+a..b", "empty identifier in build metadata"},
        {"1.2.3-\xC3\xA9", "invalid character in pre-release"},
        {"18446744073709551616.0.0", "major version is too large"},
        {"-1.2.3", "expected MAJOR.MINOR.PATCH"},
        {"1.2.3-+", "empty identifier in build metadata"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_version(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.error);
    }
}

TEST(SemVer, PrecedenceFollowsTheStandardOrder) {
    // Each strictly below the next.
    std::string_view const ascending[] = {
        "0.9.9", "1.0.0-0", "1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999",
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0-rc.1",
        "2.0.0", "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
        EXPECT_NE(v(ascending[i]), v(ascending[i + 1]));
    }
    EXPECT_LT(v("1.0.0-Z"), v("1.0.0-a"));  // ASCII order
    EXPECT_LT(v("1.0.0-a.b"), v("1.0.0-a-b"));  // "a" is a prefix of "a-b"
}

TEST(SemVer, BuildMetadataDoesNotChangePrecedence) {
    EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
    EXPECT_TRUE((v("1.0.0+a") <=> v("1.0.0")) == 0);
    EXPECT_FALSE(v("1.0.0+a").identical(v("1.0.0+b")));
    EXPECT_TRUE(v("1.0.0-rc.1+b").identical(v("1.0.0-rc.1+b")));
}

}  // namespace
}  // namespace corbelwick
