// The word finder: which patterns it takes, leftmost starts, and its work bound.

#include <gtest/gtest.h>

#include <string>

#include "local_host/search/line_pattern.hpp"
#include "local_host/search/literal_finder.hpp"

namespace corbelwick::local_host {
namespace {

TEST(SearchLiteralFinder, TakesPlainWordsOnly) {
    struct Case {
        char const* pattern;
        bool literal;
        bool ignore_case;
        bool taken;
    } const cases[] = {
        {"word", false, false, true},       {"one|two|three", false, false, true},
        {"a.b", false, false, false},       {"a.b", true, false, true},
        {"one|", false, false, false},      {"", false, false, false},
        {"", true, false, false},           {"(x)", false, false, false},
        {"x+", false, false, false},        {"\\d", false, false, false},
        {"caf\xC3\xA9", false, false, true}, {"caf\xC3\xA9", false, true, false},
        {"mask", false, true, false},       {"Kelvin", true, true, false},
        {"deadbeef", false, true, true},    {"a-b_c d/e", false, false, true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(LiteralFinder::for_pattern(c.pattern, c.literal, c.ignore_case).has_value(), c.taken) << c.pattern;
}

TEST(SearchLiteralFinder, FindsTheLeftmostStartAmongWords) {
    auto finder = LiteralFinder::for_pattern("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzb|ab|ZZZQ", false, false);
    ASSERT_TRUE(finder.has_value());
    std::string text(100, '.');
    text.replace(70, 2, "ab");
    text.replace(10, 4, "ZZZQ");
    EXPECT_EQ(finder->find(text, 0), 10u);
    EXPECT_EQ(finder->find(text, 11), 70u);
    EXPECT_EQ(finder->find(text, 71), std::string::npos);
    std::string long_word = std::string(40, 'z') + "b";
    text.replace(20, long_word.size(), long_word);
    EXPECT_EQ(finder->find(text, 11), 20u);
}

TEST(SearchLiteralFinder, GivesUpOnNearMissesAndTheEngineCarriesOn) {
    std::string const word(300, 'a');
    std::string text;
    for (int i = 0; i < 4000; ++i) text += std::string(299, 'a') + "\n";
    auto finder = LiteralFinder::for_pattern(word, true, false);
    ASSERT_TRUE(finder.has_value());
    EXPECT_EQ(finder->find(text, 0), LiteralFinder::kGaveUp);

    text += "x" + word + "\n";
    auto pattern = LinePattern::compile(word, true, false);
    ASSERT_TRUE(pattern.has_value());
    std::vector<std::size_t> lines;
    pattern->for_each_match(text, [&](LineMatch const& match) {
        lines.push_back(match.number);
        EXPECT_EQ(match.offset, 1u);
        return true;
    });
    EXPECT_EQ(lines, std::vector<std::size_t>{4001});
}

}  // namespace
}  // namespace corbelwick::local_host
