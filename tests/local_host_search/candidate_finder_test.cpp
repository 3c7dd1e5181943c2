// The candidate finder: which patterns Vectorscan takes and how they are translated,
// and the order and bounds of what a scan reports.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local_host/search/candidate_finder.hpp"
#include "local_host/search/prefilter_expression.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::string_literals;

TEST(SearchPrefilterExpression, TranslationTable) {
    struct Case {
        char const* pattern;
        bool ignore_case;
        std::optional<std::string> text;  // nullopt: refused
        char const* without_line_ends;
    } const cases[] = {
        {"plain", false, "plain", "plain"},
        {"\\Aab\\z", false, "^ab$", "^ab(?:)"},
        {"a$|^b", false, "a$|^b", "a(?:)|^b"},
        {"[$]\\$", false, "[$]\\$", "[$]\\$"},
        {"a\\Sb", false, "a[\\S\\x0b]b", "a[\\S\\x0b]b"},
        {"[\\Sx]", false, "[\\S\\x0bx]", "[\\S\\x0bx]"},
        {"[^\\Sx]", false, "[^\\Sx]", "[^\\Sx]"},
        {"[^\\sx]", false, std::nullopt, ""},
        {"[\\s]\\s", false, "[\\s]\\s", "[\\s]\\s"},
        {"a\\vb", false, "a\\x0bb", "a\\x0bb"},
        {"[]$]x", false, "[]$]x", "[]$]x"},
        {"[^]$]x", false, "[^]$]x", "[^]$]x"},
        {"[[:alpha:]$]", false, "[[:alpha:]$]", "[[:alpha:]$]"},
        {"(?m)^a", false, std::nullopt, ""},
        {"(?U)a+", false, std::nullopt, ""},
        {"(?s:a.b)", false, "(?s:a.b)", "(?s:a.b)"},
        {"(?P<word>\\w+)", false, "(?P<word>\\w+)", "(?P<word>\\w+)"},
        {"a\\Cb", false, std::nullopt, ""},
        {"\\pL", false, std::nullopt, ""},
        {"\\PL", false, std::nullopt, ""},
        {"\\Qa.b\\E", false, std::nullopt, ""},
        {"\\0", false, std::nullopt, ""},
        {"\\x41", false, "\\x41", "\\x41"},
        {"\\x{3A9}\\x{1000}\\x{1000}", false, "\\x{3A9}\\x{1000}\\x{1000}", "\\x{3A9}\\x{1000}\\x{1000}"},
        {"\\x41", true, std::nullopt, ""},
        {"caf\xC3\xA9", false, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xC3\xA9", true, std::nullopt, ""},
        {"(?i)caf\xC3\xA9", false, std::nullopt, ""},
        {"(?i)kelvin", false, "(?i)kelvin", "(?i)kelvin"},
        {"a{3}b{2,5}", false, "a{3}b{2,5}", "a{3}b{2,5}"},
        {"a{1000}", false, "a{1000}", "a{1000}"},
        {"a{1000}b{1}", false, std::nullopt, ""},
        {"(?:ab){16}", false, "(?:ab){16}", "(?:ab){16}"},
        {"(?:ab){17}", false, std::nullopt, ""},
        {"a{,3}", false, "a{,3}", "a{,3}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto translated = prefilter_expression(c.pattern, c.ignore_case);
        ASSERT_EQ(translated.has_value(), c.text.has_value());
        if (!translated) continue;
        EXPECT_EQ(translated->text, *c.text);
        EXPECT_EQ(translated->without_line_ends, c.without_line_ends);
        EXPECT_EQ(translated->tests_line_end, translated->text != translated->without_line_ends);
    }
    EXPECT_TRUE(prefilter_expression("(?i)a", false)->folds_case);
    EXPECT_TRUE(prefilter_expression("a", true)->folds_case);
    EXPECT_FALSE(prefilter_expression("a", false)->folds_case);
}

TEST(SearchCandidateFinder, TakesPatternsItCanStandInFor) {
    enum Kind { none, literal_set, prefilter };
    struct Case {
        std::string pattern;
        bool literal;
        bool ignore_case;
        Kind kind;
    } const cases[] = {
        {"word", false, false, literal_set},
        {"one|two|three", false, false, literal_set},
        {"a.b", true, false, literal_set},
        {"a\0b"s, true, false, literal_set},
        {"caf\xC3\xA9", false, false, literal_set},
        {"mask|Kelvin", false, true, literal_set},
        {"a.b", false, false, prefilter},
        {"one|", false, false, prefilter},
        {"", false, false, prefilter},
        {"x+", false, false, prefilter},
        {"\\bid\\b", false, true, prefilter},
        {"caf\xC3\xA9", false, true, none},
        {"caf\xC3\xA9", true, true, none},
        {"", true, false, none},
        {"\\pL+", false, false, none},
        {"(?m)^a", false, false, none},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto finder = CandidateFinder::for_pattern(c.pattern, c.literal, c.ignore_case);
        Kind kind = !finder ? none : finder->is_literal_set() ? literal_set : prefilter;
        EXPECT_EQ(kind, c.kind);
    }
}

// The offsets a scan reports when the caller wants everything after each one.
std::vector<std::size_t> reported(CandidateFinder const& finder, std::string_view text) {
    std::vector<std::size_t> out;
    auto end = finder.scan(text, [&](std::size_t at) -> std::optional<std::size_t> {
        out.push_back(at);
        return at + 1;
    });
    EXPECT_EQ(end, CandidateFinder::ScanEnd::finished);
    return out;
}

TEST(SearchCandidateFinder, ReportsEndsInOrderAcrossChunks) {
    auto words = CandidateFinder::for_pattern("ab|b|xyz", false, false);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(reported(*words, "ab xyz b"), (std::vector<std::size_t>{2, 6, 8}));

    // Occurrences around the first chunk boundary (256 KiB), a two-byte character
    // across it, and one at the very end.
    std::string text(256 * 1024 - 2, '.');
    text += "xyz\xC3\xA9" "ab";
    text += std::string(1000, '.') + "b";
    auto at = [&](std::string_view occurrence) { return text.find(occurrence) + occurrence.size(); };
    EXPECT_EQ(reported(*words, text), (std::vector<std::size_t>{at("xyz"), at("ab"), text.size()}));

    // An empty match at the end of the text comes when the stream closes.
    auto line_end = CandidateFinder::for_pattern("b$", false, false);
    ASSERT_TRUE(line_end.has_value());
    EXPECT_EQ(reported(*line_end, text), (std::vector<std::size_t>{text.size()}));
}

TEST(SearchCandidateFinder, SkipsWhatTheCallerPassedAndStopsWhenTold) {
    auto finder = CandidateFinder::for_pattern("a", false, false);
    ASSERT_TRUE(finder.has_value());
    std::string const text = "aaa\naaa\n" + std::string(300'000, 'a') + "\naaa";
    std::vector<std::size_t> seen;
    auto end = finder->scan(text, [&](std::size_t at) -> std::optional<std::size_t> {
        seen.push_back(at);
        std::size_t feed = text.find('\n', at);  // the next line, or past the end after the last
        return feed == std::string::npos ? text.size() + 1 : feed + 1;
    });
    EXPECT_EQ(end, CandidateFinder::ScanEnd::finished);
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 5, 9, text.size() - 2}));

    seen.clear();
    end = finder->scan(text, [&](std::size_t at) -> std::optional<std::size_t> {
        seen.push_back(at);
        return std::nullopt;
    });
    EXPECT_EQ(end, CandidateFinder::ScanEnd::ended_by_caller);
    EXPECT_EQ(seen, std::vector<std::size_t>{1});
}

TEST(SearchCandidateFinder, TextsWithCarriageReturnsIgnoreLineEnds) {
    auto finder = CandidateFinder::for_pattern("a$", false, false);
    ASSERT_TRUE(finder.has_value());
    EXPECT_EQ(reported(*finder, "xa\nab\n"), std::vector<std::size_t>{2});
    // With a carriage return anywhere, every "a" is a candidate: the line "xa" ends
    // before "\r\n".
    EXPECT_EQ(reported(*finder, "xa\r\nab\n"), (std::vector<std::size_t>{2, 5}));
}

}  // namespace
}  // namespace corbelwick::local_host
