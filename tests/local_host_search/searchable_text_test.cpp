// Which file contents are searched as text, and the line-feed count used for line numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "local_host/search/searchable_text.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::string_literals;

struct TextCase {
    char const* name;
    std::string bytes;
    bool searchable;
};

TEST(SearchableText, Table) {
    std::string const ascii(37, 'a');
    TextCase const cases[] = {
        {"empty", "", true},
        {"ASCII", ascii, true},
        {"two-, three- and four-byte characters", ascii + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + ascii, true},
        {"NUL first", "\0"s + ascii, false},
        {"NUL inside a word", ascii.substr(0, 11) + "\0"s + ascii, false},
        {"NUL last", ascii + "\0"s, false},
        {"NUL after a multi-byte character", "\xC3\xA9\0"s + ascii, false},
        {"Latin-1 e acute", ascii + "caf\xE9 " + ascii, false},
        {"lone continuation byte", ascii + "\x80", false},
        {"overlong slash", "\xC0\xAF"s + ascii, false},
        {"encoded surrogate", "\xED\xA0\x80"s + ascii, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80"s + ascii, false},
        {"cut sequence at the end", ascii + "\xE2\x82", false},
        {"DEL and controls are text", ascii + "\x7F\x01\x1B\t\r\n", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_searchable_text(c.bytes), c.searchable);
    }
}

TEST(SearchableText, NulAtEveryPositionOfAWord) {
    for (std::size_t at = 0; at < 24; ++at) {
        std::string bytes(24, 'x');
        bytes[at] = '\0';
        EXPECT_FALSE(is_searchable_text(bytes)) << at;
    }
}

TEST(SearchableText, CountsLineFeedsLikeAPlainLoop) {
    std::mt19937 random(7);
    std::string const alphabet = "\n\n\x0a\x0b\x8a\x09" "ab\r";
    for (int round = 0; round < 200; ++round) {
        std::string bytes(random() % 100, ' ');
        for (char& c : bytes) c = alphabet[random() % alphabet.size()];
        EXPECT_EQ(count_line_feeds(bytes), static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    }
}

TEST(SearchableText, CheckAndCountTogetherAgreeWithEachApart) {
    // Runs of ASCII long enough for the widest step, broken by other characters, line
    // feeds among both; and texts that are not searchable.
    std::mt19937 random(8);
    char const* const pieces[] = {"\n", "a", "abcdefgh", "\xC3\xA9", "\xE2\x82\xAC\n", "\xF0\x9F\x98\x80"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        for (std::size_t n = random() % 120; n > 0; --n) {
            bytes += pieces[random() % std::size(pieces)];
            if (random() % 30 == 0) bytes += std::string(random() % 200, 'x') + "\n";
        }
        EXPECT_EQ(searchable_text_line_feeds(bytes), std::optional<std::size_t>(count_line_feeds(bytes)));
        if (!bytes.empty()) {
            bytes[random() % bytes.size()] = random() % 2 == 0 ? '\0' : '\xFF';
            EXPECT_FALSE(searchable_text_line_feeds(bytes).has_value());
        }
    }
}

TEST(SearchableText, LongRunsAreCheckedAtEveryPosition) {
    // Runs longer than the widest step, with the one offending or counted byte at
    // every position.
    std::string const plain(300, 'x');
    for (std::size_t at = 0; at < plain.size(); ++at) {
        std::string bytes = plain;
        bytes[at] = '\0';
        EXPECT_FALSE(is_searchable_text(bytes)) << at;
        bytes[at] = '\xFF';
        EXPECT_FALSE(is_searchable_text(bytes)) << at;
        bytes[at] = '\n';
        EXPECT_TRUE(is_searchable_text(bytes)) << at;
        EXPECT_EQ(count_line_feeds(bytes), 1u) << at;
        EXPECT_EQ(searchable_text_line_feeds(bytes), std::optional<std::size_t>(1)) << at;
        if (at + 1 < plain.size()) {
            bytes.replace(at, 2, "\xC3\xA9");
            EXPECT_TRUE(is_searchable_text(bytes)) << at;
            bytes[at + 1] = 'x';  // a lead byte without its continuation
            EXPECT_FALSE(is_searchable_text(bytes)) << at;
        }
    }
    std::mt19937 random(3);
    for (int round = 0; round < 100; ++round) {
        std::string bytes(random() % 1000, ' ');
        for (char& c : bytes) c = "\n\nab\r"[random() % 5];
        EXPECT_EQ(count_line_feeds(bytes), static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    }
}

}  // namespace
}  // namespace corbelwick::local_host
