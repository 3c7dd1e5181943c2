// Malformed and hostile input: the parser must answer (success or error) without crashing
// (the sanitizer build checks memory), and what it accepts must read back unchanged.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace corbelwick {
namespace {

// Pieces that reach the parser's corner cases: delimiters, brackets, dots, percent forms,
// drive letters, IDNA triggers, invalid UTF-8, controls.
constexpr std::string_view kPieces[] = {
    "http:", "https://", "file:", "foo:", "blob:", "//", "/", "\\", ":", "@", "[", "]", "::",
    "?", "#", ".", "..", "%2e", "%2E%2e", "%", "%4", "%41", "%zz", "%00", "0x", "0", "1",
    "255", "4294967296", "09", "C:", "c|", "localhost", "xn--", "xn--n3h", "a", "Z", "-",
    " ", "\t", "\n", "\x01", "\x7F", "\xC3\x9F", "\xE2\x98\x83", "\xEF\xBC\x8E", "\xC2\xAD",
    "\xE2\x80\x8D", "\xFF", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "'", "^", "|", "<",
};

std::string random_input(std::mt19937& rng) {
    std::uniform_int_distribution<size_t> count(0, 12);
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    std::string out;
    for (size_t n = count(rng); n > 0; --n)
        out += kPieces[pick(rng)];
    return out;
}

void check_round_trip(Url const& url) {
    auto again = Url::parse(url.href());
    ASSERT_TRUE(again) << url.href() << ": " << again.error().message;
    EXPECT_EQ(again->href(), url.href());
    EXPECT_EQ(again->origin().serialize(), url.origin().serialize());
}

TEST(UrlRobustness, RandomInputsParseOrFailCleanly) {
    std::mt19937 rng(20261217);
    auto base = Url::parse("https://user:pw@example.com:8443/a/b/c?q#f");
    auto file_base = Url::parse("file:///C:/dir/file");
    auto opaque_base = Url::parse("mailto:someone");
    ASSERT_TRUE(base && file_base && opaque_base);
    Url const* bases[] = {nullptr, &*base, &*file_base, &*opaque_base};
    for (int i = 0; i < 5000; ++i) {
        std::string input = random_input(rng);
        Url const* with = bases[i % 4];
        SCOPED_TRACE(testing::Message() << "input \"" << input << "\" base "
                                        << (with ? with->href() : "none"));
        auto url = Url::parse(input, with);
        if (!url) {
            EXPECT_FALSE(url.error().message.empty());
            continue;
        }
        check_round_trip(*url);
        Url changed = *url;
        changed.set_pathname(random_input(rng));
        changed.set_search(random_input(rng));
        changed.set_hash(random_input(rng));
        check_round_trip(changed);
        if (HasFailure())
            return;  // one reported input is enough
    }
}

TEST(UrlRobustness, LargeInputsAreHandled) {
    std::string const big(1 << 18, 'a');
    auto url = Url::parse("https://" + big + ".com/" + big + "?" + big + "#" + big);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->hostname().size(), big.size() + 4);

    std::string dots;
    for (int i = 0; i < 50000; ++i)
        dots += "../";
    url = Url::parse("https://example.com/" + dots + "x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), "/x");

    std::string at_signs(1 << 18, '@');
    url = Url::parse("https://" + at_signs + "host/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostname(), "host");

    std::string labels;
    for (int i = 0; i < 2000; ++i)
        labels += "\xE2\x98\x83.xn--n3h.";
    url = Url::parse("https://" + labels + "net/");
    ASSERT_TRUE(url) << url.error().message;

    // Very long international labels are refused rather than encoded in quadratic time.
    std::string long_label;
    for (int i = 0; i < 20000; ++i)
        long_label += "\xC3\xA9-";
    url = Url::parse("https://" + long_label + "x/");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, url_error::kInvalidInternationalDomainName);
}

}  // namespace
}  // namespace corbelwick
