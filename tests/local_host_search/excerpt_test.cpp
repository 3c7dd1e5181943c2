// The excerpt rule counts characters (Unicode scalar values), not bytes.

#include <gtest/gtest.h>

#include <string>

#include "local_host/search/excerpt.hpp"
#include "local_host/search/search_limits.hpp"

namespace corbelwick::local_host {
namespace {

using search_limits::kExcerptChars;
using search_limits::kExcerptLead;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// `line` built from `unit` characters; the match is the character at `match_char`.
struct ExcerptCase {
    char const* name;
    std::string_view unit;
    std::size_t line_chars;
    std::size_t match_char;
    std::size_t first_char;  // where the excerpt starts
    std::size_t chars;       // its length
};

constexpr ExcerptCase kCases[] = {
    {"match at 200 starts at 40", "a", 300, 200, 40, 260},
    {"match at 160 starts at the line", "a", 300, 160, 0, 300},
    {"match at 161 starts at 1", "a", 300, 161, 1, 299},
    {"match at 100 starts at the line", "a", 300, 100, 0, 300},
    {"long line, early match: first 1000", "a", 5000, 10, 0, 1000},
    {"long line, late match: 1000 from 160 before", "a", 5000, 3000, 2840, 1000},
    {"two-byte characters", "\xC3\xA9", 300, 200, 40, 260},
    {"three-byte characters", "\xE2\x82\xAC", 2000, 500, 340, 1000},
    {"four-byte characters", "\xF0\x9F\x98\x80", 1200, 1100, 940, 260},
    {"match at the end of the line", "\xC3\xA9", 50, 50, 0, 50},
};

TEST(SearchExcerpt, CountsCharactersNotBytes) {
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string line = repeat(c.unit, c.line_chars);
        std::string_view got = excerpt_of(line, c.match_char * c.unit.size(), kExcerptLead, kExcerptChars);
        EXPECT_EQ(static_cast<std::size_t>(got.data() - line.data()), c.first_char * c.unit.size());
        EXPECT_EQ(got.size(), c.chars * c.unit.size());
    }
}

TEST(SearchExcerpt, MixedWidthsAroundTheMatch) {
    // 170 characters before the match: 100 ASCII then 70 euro signs.
    std::string line = repeat("x", 100) + repeat("\xE2\x82\xAC", 70) + "MATCH" + repeat("\xC3\xA9", 2000);
    std::size_t match = 100 + 70 * 3;
    std::string_view got = excerpt_of(line, match, kExcerptLead, kExcerptChars);
    EXPECT_EQ(got.substr(0, 90), repeat("x", 90));  // starts at character 10
    // 160 lead characters + "MATCH" + 835 two-byte characters.
    EXPECT_EQ(got.size(), 90 + 70 * 3 + 5 + 835 * 2);
}

TEST(SearchExcerpt, OffsetInsideACharacterCountsAsItsStart) {
    std::string line = repeat("\xC3\xA9", 300);
    // Byte 401 is the second byte of character 200.
    std::string_view got = excerpt_of(line, 401, kExcerptLead, kExcerptChars);
    EXPECT_EQ(static_cast<std::size_t>(got.data() - line.data()), 80u);
    EXPECT_EQ(got.size(), 260u * 2);
}

TEST(SearchExcerpt, EmptyLine) { EXPECT_EQ(excerpt_of("", 0, kExcerptLead, kExcerptChars), ""); }

}  // namespace
}  // namespace corbelwick::local_host
