#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corbelwick {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    Case const cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
        {"\xEF\xBF\xBD", true},
        {"\xC3", false},                 // cut
        {"\xC0\x80", false},             // overlong NUL
        {"\xE0\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                 // lone continuation
        {"\xFF", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        EXPECT_EQ(to_valid_utf8(c.text) == c.text, c.valid);
    }
}

TEST(Utf8, RepairsEachMaximalSubpartWithOneReplacement) {
    constexpr std::string_view R = "\xEF\xBF\xBD";
    struct Case {
        std::string_view in;
        std::string out;
    };
    Case const cases[] = {
        {"a\xFF" "b", "a" + std::string(R) + "b"},
        {"\xE2\x82", std::string(R)},
        {"\xE2\x82" "A", std::string(R) + "A"},
        {"\xF0\x9F\x98", std::string(R)},
        {"\xC0\xAF", std::string(R) + std::string(R)},
        {"\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R)},
        {"\xF4\x90\x80\x80", std::string(R) + std::string(R) + std::string(R) + std::string(R)},
        {"\xE2\x82\xE2\x82\xAC", std::string(R) + "\xE2\x82\xAC"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(to_valid_utf8(c.in), c.out);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
    }
}

TEST(Utf8, EncodesScalarValues) {
    std::string out;
    for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x10FFFFu}) append_utf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace corbelwick
