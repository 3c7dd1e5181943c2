// Matching lines: a table of patterns with their matches, the whole-text finder against
// plain line-by-line matching, and the compile limits.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "local_host/search/line_pattern.hpp"
#include "local_host/search/search_limits.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::string_literals;

// "line:offset" of every matching line.
std::vector<std::string> matches_of(LinePattern const& pattern, std::string_view text) {
    std::vector<std::string> out;
    pattern.for_each_match(text, [&](LineMatch const& m) {
        out.push_back(std::to_string(m.number) + ":" + std::to_string(m.offset));
        return true;
    });
    return out;
}

// Gives a text in reads of random sizes, as a file system may.
class ShortReads final : public FileReader {
public:
    ShortReads(std::string_view text, unsigned seed) : text_(text), random_(seed) {}
    HostResult<std::size_t> read_some(char* into, std::size_t room) override {
        std::size_t const wanted = random_() % 2 == 0 ? 1 + random_() % 64 : 1 + random_() % 300'000;
        std::size_t const n = std::min({room, text_.size() - at_, wanted});
        std::copy_n(text_.data() + at_, n, into);
        at_ += n;
        return n;
    }

private:
    std::string_view text_;
    std::mt19937 random_;
    std::size_t at_ = 0;
};

// matches_of for the text as it arrives through reads of random sizes.
std::vector<std::string> arriving_matches_of(LinePattern const& pattern, std::string_view text, unsigned seed) {
    ShortReads reader(text, seed);
    TextBuffer buffer;
    ArrivingText arriving(reader, buffer);
    std::atomic<bool> stop{false};
    std::vector<std::string> out;
    auto searched = pattern.search_text(arriving, stop, [&](LineMatch const& m) {
        out.push_back(std::to_string(m.number) + ":" + std::to_string(m.offset));
        return true;
    });
    EXPECT_TRUE(searched.searchable);
    EXPECT_EQ(arriving.end(), text.size());
    return out;
}

struct PatternCase {
    char const* pattern;
    bool literal;
    bool ignore_case;
    char const* text;
    std::vector<std::string> expected;
};

TEST(SearchLinePattern, PatternTable) {
    PatternCase const cases[] = {
        // literal text with metacharacters
        {"a.b", true, false, "axb\na.b\n", {"2:0"}},
        {"a.b", false, false, "axb\na.b\n", {"1:0", "2:0"}},
        {"(x)*[y]+$^\\", true, false, "(x)*[y]+$^\\ and (x)*[y]+$^\\\nzzz", {"1:0"}},
        {"f(x)", true, false, "call f(x) here", {"1:5"}},
        {"1+1=2", true, false, "11=2\n1+1=2", {"2:0"}},
        {"a|b", true, false, "a\nb\na|b", {"3:0"}},
        // case folding, ASCII and beyond
        {"abc", false, true, "xABC\nabc\nAbC", {"1:1", "2:0", "3:0"}},
        {"abc", false, false, "xABC\nabc\nAbC", {"2:0"}},
        {"\xC3\xA9t\xC3\xA9", false, true, "\xC3\x89T\xC3\x89\nete", {"1:0"}},                 // été / ÉTÉ
        {"\xCF\x83", false, true, "\xCE\xA3\n\xCF\x82", {"1:0", "2:0"}},                      // σ: Σ and final ς
        {"stra\xC3\x9F" "e", true, true, "STRASSE\nStra\xC3\x9F" "e", {"2:0"}},              // no full folding of ß
        {"k", false, true, "\xE2\x84\xAA", {"1:0"}},                                          // Kelvin sign
        {"\xD0\xBF\xD1\x80\xD0\xB8", true, true, "\xD0\x9F\xD0\xA0\xD0\x98!", {"1:0"}},      // при / ПРИ
        // alternation: leftmost match of the line
        {"cat|dog|bird", false, false, "a dog and a cat\nno pets\nbird", {"1:2", "3:0"}},
        {"foo|foobar", false, false, "xfoobar", {"1:1"}},
        // anchors are the ends of a line
        {"^b", false, false, "ab\nba\r\nb", {"2:0", "3:0"}},
        {"a$", false, false, "ba\nab\r\nca\r\nda\r", {"1:1", "3:1"}},
        {"^$", false, false, "a\n\nb\n\r\n", {"2:0", "4:0"}},
        {"\\bid\\b", false, false, "valid id\nid_x\n(id)", {"1:6", "3:1"}},
        {"\\Aab", false, false, "ab\nab", {"1:0", "2:0"}},
        {"ab\\z", false, false, "ab\r\nab", {"1:0", "2:0"}},
        {"(?-m)^x", false, false, "x\nx", {"1:0", "2:0"}},
        // never across a line end
        {"a\\nb", false, false, "a\nb", {}},
        {"a\\s*b", false, false, "a\n b\na  b", {"3:0"}},
        {"x[^y]*z", false, false, "x\nz\nxz", {"3:0"}},
        {"a\\n?b", false, false, "a\nb\nab", {"3:0"}},
        {"a\\Cb", false, false, "a\nb\na\xC3\xA9" "b\naxb", {"4:0"}},  // one byte, not a character
        // one match per line, lines and their numbering
        {"o", false, false, "foo boo\n\n\nzoo", {"1:1", "4:1"}},
        {"", false, false, "a\n\nb\n", {"1:0", "2:0", "3:0"}},
        {"", false, false, "", {}},
        {"x", false, false, "x\r", {"1:0"}},
        {"\\r", false, false, "x\r\ny\r", {"2:1"}},
        {"z", false, false, "a\nb\r\nc\nz", {"4:0"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
        auto pattern = LinePattern::compile(c.pattern, c.literal, c.ignore_case);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(matches_of(*pattern, c.text), c.expected);
    }
}

TEST(SearchLinePattern, StopsWhenTold) {
    auto pattern = LinePattern::compile("a", false, false);
    ASSERT_TRUE(pattern.has_value());
    std::vector<std::size_t> lines;
    pattern->for_each_match("a\na\na\na", [&](LineMatch const& m) {
        lines.push_back(m.number);
        return lines.size() < 2;
    });
    EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2}));
}

// The leftmost match of each line, found the plain way.
std::vector<std::string> reference_matches(std::string const& pattern, bool ignore_case, std::string_view text) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!ignore_case);
    RE2 re(pattern, options);
    std::vector<std::string> out;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        std::size_t feed = text.find('\n', start);
        std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        if (feed != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        re2::StringPiece line(text.data() + start, end - start), match;
        if (re.Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1))
            out.push_back(std::to_string(number) + ":" + std::to_string(match.data() - line.data()));
        start = next;
    }
    return out;
}

TEST(SearchLinePattern, FinderAgreesWithLineByLineMatching) {
    char const* const patterns[] = {
        "ab",   "a|b|c",   "^a",     "b$",      "^$",       "a.*b",    "a[^c]*b", "\\bab\\b", "\\Ba",
        "a?",   "c+",      "\\s",    "\\S\\s",  "a\\r?$",   "(a|bc)+", "[ab]{2}", "^\\s*$",  "é",
        "\\pL$", "x*",     "a\\nb",  "\\W",     "(?i)AB",  "(?s)a.b", "\\Ab",    "b\\z",    "(?m)^b",
    };
    std::string const alphabet[] = {"a", "b", "c", " ", "\n", "\n", "\r", "\r\n", "\xC3\xA9", "x", "_"};
    std::mt19937 random(2024);
    for (char const* p : patterns) {
        for (bool ignore_case : {false, true}) {
            auto pattern = LinePattern::compile(p, false, ignore_case);
            ASSERT_TRUE(pattern.has_value()) << p;
            for (int round = 0; round < 80; ++round) {
                std::string text;
                for (std::size_t n = random() % 40; n > 0; --n) text += alphabet[random() % std::size(alphabet)];
                SCOPED_TRACE(std::string(p) + " in \"" + text + "\"");
                EXPECT_EQ(matches_of(*pattern, text), reference_matches(p, ignore_case, text));
            }
        }
    }
}

TEST(SearchLinePattern, PlainWordsAgreeWithLineByLineMatching) {
    // Plain words are searched as a literal set; the text is drawn from their own
    // letters so that near misses and overlaps are common.
    char const* const patterns[] = {"abc", "aab", "abcab|bca", "cab|abc|bab", "aaa|bbbb", "ABC", "a\xC3\xA9" "b",
                                    "abcabcabca", "ca|abc", "bac|x", "abcabcabcabx|cbacbxacba"};
    std::string const alphabet[] = {"a", "b", "c", "A", "B", "C", "\n", "\r\n", "\xC3\xA9", "\xC3\x89", "x"};
    std::mt19937 random(99);
    for (char const* p : patterns) {
        for (bool ignore_case : {false, true}) {
            for (bool literal : {false, true}) {
                if (literal && std::string_view(p).find('|') != std::string_view::npos) continue;
                auto pattern = LinePattern::compile(p, literal, ignore_case);
                ASSERT_TRUE(pattern.has_value()) << p;
                for (int round = 0; round < 150; ++round) {
                    std::string text;
                    // Some longer texts, with many near misses on one line.
                    for (std::size_t n = random() % (round % 10 == 0 ? 700 : 60); n > 0; --n)
                        text += alphabet[random() % std::size(alphabet)];
                    SCOPED_TRACE(std::string(p) + (ignore_case ? " (any case)" : "") + " in \"" + text + "\"");
                    EXPECT_EQ(matches_of(*pattern, text), reference_matches(p, ignore_case, text));
                }
            }
        }
    }
}

TEST(SearchLinePattern, CandidateFinderAgreesWithLineByLineMatching) {
    // Constructs that Vectorscan reads differently from RE2 (translated or refused),
    // over texts holding the characters where the readings part: a vertical tab,
    // carriage returns, the Kelvin sign and the long s (case partners of k and s).
    char const* const patterns[] = {
        "\\S",        "a\\Sb",      "[^\\S]",      "[\\Sk]",    "[^\\Sk]",   "\\v",        "[^\\v]",
        "a\\s+b",     "\\Aa",       "a\\z",        "a$",         "^$",         "[^a]$",      "\\s$",
        "k",          "(?i)k",      "(?i:s)a",     "[a-z]s",     "\\bk\\b",    "\\w+s",      "\\Wk",
        "k|s|a",      "sk|ka",      "ks",          "\\w\\W\\w",   "(?s)a.k",    "[[:space:]]", "[[:^alpha:]]s",
        "s{2,3}",     "(?:as){2}",  "\xC3\xA9|k",  "a\\x{212A}", "\\x41",      "\\B\\w",      "x*",
    };
    std::string const alphabet[] = {"a", "s", "k", "S", "K", " ", "\v", "\n", "\n", "\r\n", "\r",
                                    "\xE2\x84\xAA", "\xC5\xBF", "\xC3\xA9", "\xC3\x89", "A", "_"};
    std::mt19937 random(7);
    for (char const* p : patterns) {
        for (bool ignore_case : {false, true}) {
            auto pattern = LinePattern::compile(p, false, ignore_case);
            ASSERT_TRUE(pattern.has_value()) << p;
            for (int round = 0; round < 60; ++round) {
                std::string text;
                for (std::size_t n = random() % 50; n > 0; --n) text += alphabet[random() % std::size(alphabet)];
                SCOPED_TRACE(std::string(p) + (ignore_case ? " (any case)" : "") + " in \"" + text + "\"");
                EXPECT_EQ(matches_of(*pattern, text), reference_matches(p, ignore_case, text));
            }
        }
    }
}

TEST(SearchLinePattern, LongTextsAgreeAcrossChunks) {
    // Texts of several of the candidate finder's chunks and of the RE2 finder's
    // windows, with long lines among short ones; the patterns with \p are left to RE2.
    char const* const patterns[] = {"needle",  "nee|dle", "^dle",         "le$",      "n\\w+e\\b",
                                    "e\\s*$", "\\pLle$", "^\\p{Latin}+$", "d\\pL*n"};
    std::mt19937 random(11);
    for (int round = 0; round < 2; ++round) {
        std::string text;
        while (text.size() < 2'300'000) {
            std::size_t length = random() % 20 == 0 ? 100'000 : random() % 80;
            for (std::size_t i = 0; i < length; ++i) text += "needl \xC3\xA9"[random() % 8];
            text += random() % 4 == 0 ? "\r\n" : "\n";
        }
        for (char const* p : patterns) {
            auto pattern = LinePattern::compile(p, false, false);
            ASSERT_TRUE(pattern.has_value()) << p;
            EXPECT_EQ(matches_of(*pattern, text), reference_matches(p, false, text)) << p;
        }
    }
}

TEST(SearchLinePattern, TextsThatArriveInPiecesAgreeWithLineByLineMatching) {
    // Read as the search reads files, in reads of random sizes: lines and characters
    // cross the pieces the text arrives in, and long lines outgrow the first buffer.
    char const* const patterns[] = {"needle",  "nee|dle", "^dle",         "le$",      "n\\w+e\\b",
                                    "e\\s*$", "\\pLle$", "^\\p{Latin}+$", "d\\pL*n", "(?i)NEEDLE|É"};
    char const* const tokens[] = {"n", "e", "e", "d", "l", " ", "\xC3\xA9", "\xE2\x82\xAC"};
    std::mt19937 random(12);
    for (unsigned round = 0; round < 2; ++round) {
        std::string text;
        while (text.size() < 1'500'000) {
            std::size_t length = random() % 20 == 0 ? 300'000 : random() % 80;
            for (std::size_t i = 0; i < length; ++i) text += tokens[random() % std::size(tokens)];
            text += random() % 4 == 0 ? "\r\n" : "\n";
        }
        for (char const* p : patterns) {
            auto pattern = LinePattern::compile(p, false, false);
            ASSERT_TRUE(pattern.has_value()) << p;
            EXPECT_EQ(arriving_matches_of(*pattern, text, round), reference_matches(p, false, text)) << p;
        }
    }
}

TEST(SearchLinePattern, StopFlagEndsTheMatchingBetweenLines) {
    // One pattern for each way of finding lines: a literal set, a prefilter, the RE2
    // finder and line by line.
    for (auto [text, literal] : {std::pair{"a", true}, std::pair{"a+", false}, std::pair{"[a\\p{Greek}]", false},
                                 std::pair{"(?m)a", false}}) {
        auto pattern = LinePattern::compile(text, literal, false);
        ASSERT_TRUE(pattern.has_value()) << text;
        std::atomic<bool> stop{false};
        std::vector<std::size_t> lines;
        MatchRun run = pattern->for_each_match("a\nb\na\na\na\n", stop, [&](LineMatch const& match) {
            lines.push_back(match.number);
            stop = lines.size() == 2;
            return true;
        });
        EXPECT_EQ(run, MatchRun::stopped) << text;
        EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3})) << text;

        stop = false;
        lines.clear();
        run = pattern->for_each_match("a\nb\na", stop, [&](LineMatch const& match) {
            lines.push_back(match.number);
            return true;
        });
        EXPECT_EQ(run, MatchRun::finished) << text;
        EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3})) << text;
    }
}

TEST(SearchLinePattern, SearchTextChecksTheTextAlongTheWay) {
    std::string const text = "ab\n" + std::string(600'000, 'b') + "\nab\n";
    // A literal set, a prefilter, the RE2 finder and line by line.
    for (char const* p : {"a", "a+", "[a\\p{Greek}]", "(?m)a"}) {
        auto pattern = LinePattern::compile(p, false, false);
        ASSERT_TRUE(pattern.has_value()) << p;
        std::atomic<bool> stop{false};
        std::vector<std::size_t> lines;
        auto collect = [&](LineMatch const& match) {
            lines.push_back(match.number);
            return true;
        };
        auto searched = pattern->search_text(text, stop, collect);
        EXPECT_TRUE(searched.searchable) << p;
        EXPECT_EQ(searched.run, MatchRun::finished) << p;
        EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3})) << p;

        for (std::string bad : {"\0"s, "\xFF"s, "\xE2\x84"s}) {
            EXPECT_FALSE(pattern->search_text(text + bad, stop, collect).searchable) << p;
            // Also when the matching ends early.
            EXPECT_FALSE(pattern->search_text(text + bad, stop, [](LineMatch const&) { return false; }).searchable)
                << p;
            EXPECT_FALSE(pattern->search_text(bad + text, stop, collect).searchable) << p;
        }
    }
}

TEST(SearchLinePattern, NearMissesOfALongWordAreDecidedLineByLine) {
    std::string const word(300, 'a');
    std::string text;
    for (int i = 0; i < 4000; ++i) text += std::string(299, 'a') + "\n";
    text += "x" + word + "\n";
    auto pattern = LinePattern::compile(word, true, false);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(matches_of(*pattern, text), std::vector<std::string>{"4001:1"});
}

TEST(SearchLinePattern, CaseFoldingBeyondAsciiIsNotMissedByTheFinder) {
    // k and s have case partners outside ASCII (Kelvin sign, long s).
    for (auto [pattern, text] : {std::pair{"kelvin", "\xE2\x84\xAA" "ELVIN"}, std::pair{"mask", "MA\xC5\xBF" "K"}}) {
        auto compiled = LinePattern::compile(pattern, false, true);
        ASSERT_TRUE(compiled.has_value());
        EXPECT_EQ(matches_of(*compiled, text), std::vector<std::string>{"1:0"}) << pattern;
    }
}

std::string compile_error(std::string const& pattern) {
    auto compiled = LinePattern::compile(pattern, false, false);
    return compiled ? std::string("ok") : compiled.error().text();
}

TEST(SearchLinePattern, InvalidPatternsCarryTheEnginesMessage) {
    struct Bad {
        char const* pattern;
        char const* text;
    } const cases[] = {
        {"(abc", "INVALID_PATTERN: missing ): (abc"},
        {"a)", "INVALID_PATTERN: unexpected ): a)"},
        {"[z-a]", "INVALID_PATTERN: invalid character class range: z-a"},
        {"*a", "INVALID_PATTERN: no argument for repetition operator: *"},
        {"a**", "INVALID_PATTERN: bad repetition operator: **"},
        {"(?<=a)b", "INVALID_PATTERN: invalid perl operator: (?<"},
        {"\\1", "INVALID_PATTERN: invalid escape sequence: \\1"},
        {"x{1001}", "INVALID_PATTERN: invalid repetition size: {1001}"},
        {"(?:x{100}){11}", "INVALID_PATTERN: invalid repetition size: {11}"},
        {"\xFF", "INVALID_PATTERN: invalid UTF-8"},
    };
    for (auto const& c : cases) EXPECT_EQ(compile_error(c.pattern), c.text) << c.pattern;
    EXPECT_EQ(compile_error("x{1000}"), "ok");
    EXPECT_EQ(compile_error("(?:x{10}){100}"), "ok");
}

// The compiled-size limit counts the finished program: 8 bytes an instruction.
std::size_t unlimited_program_bytes(std::string const& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(std::int64_t{1} << 30);
    RE2 re(pattern, options);
    EXPECT_TRUE(re.ok()) << pattern;
    return static_cast<std::size_t>(re.ProgramSize()) * 8;
}

TEST(SearchLinePattern, CompiledSizeLimitCutsLetterClassesAtTwoMebibytes) {
    // Letters of every script: a few KiB of program each, growing linearly with the count.
    auto letters = [](std::size_t n) { return "\\pL{" + std::to_string(n) + "}"; };
    std::size_t const one = unlimited_program_bytes(letters(1));
    std::size_t const step = unlimited_program_bytes(letters(2)) - one;
    std::size_t fits = 1 + (search_limits::kMaxCompiledBytes - one) / step;
    while (unlimited_program_bytes(letters(fits)) > search_limits::kMaxCompiledBytes) --fits;
    while (unlimited_program_bytes(letters(fits + 1)) <= search_limits::kMaxCompiledBytes) ++fits;
    auto accepted = LinePattern::compile(letters(fits), false, false);
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_LE(accepted->program_bytes(), search_limits::kMaxCompiledBytes);
    EXPECT_EQ(compile_error(letters(fits + 1)), "INVALID_PATTERN: pattern too large - compile failed");
}

TEST(SearchLinePattern, AProgramNearTheLimitMatchesALongLineWhole) {
    // Near the compiled-size limit, over a line of two million letters (left to RE2:
    // Vectorscan does not take \p): the match before the only x is found at its place,
    // and a line without one has none.
    std::string const pattern_text = "[\\pL\\pN]{195}x";
    auto pattern = LinePattern::compile(pattern_text, false, false);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_GT(pattern->program_bytes(), search_limits::kMaxCompiledBytes / 2);
    std::string const letters(2'000'000, 'a');
    EXPECT_EQ(matches_of(*pattern, "short\n" + letters + "x\nlast\n"),
              (std::vector<std::string>{"2:" + std::to_string(letters.size() - 195)}));
    EXPECT_TRUE(matches_of(*pattern, "short\n" + letters + "\n").empty());
}

TEST(SearchLinePattern, CompiledSizeLimitCutsLongLiteralProgramsAtTwoMebibytes) {
    auto repeated = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "x{1000}";
        return out;
    };
    // 1,000 instructions each, so 262 fit in 2 MiB and 263 do not.
    EXPECT_LE(unlimited_program_bytes(repeated(261)), search_limits::kMaxCompiledBytes);
    EXPECT_GT(unlimited_program_bytes(repeated(263)), search_limits::kMaxCompiledBytes);
    EXPECT_EQ(compile_error(repeated(261)), "ok");
    EXPECT_EQ(compile_error(repeated(263)), "INVALID_PATTERN: pattern too large - compile failed");
}

TEST(SearchLinePattern, LiteralModeEscapesEverything) {
    for (std::string text : {"(abc"s, "*"s, "a)"s, "[z-a]"s, "\\1"s, "x{1001}"s, "$^.|?+"s, "\\Q\\E"s, "a\0b"s}) {
        auto pattern = LinePattern::compile(text, true, false);
        ASSERT_TRUE(pattern.has_value()) << text;
        EXPECT_EQ(matches_of(*pattern, "<" + text + ">"), std::vector<std::string>{"1:1"}) << text;
    }
}

}  // namespace
}  // namespace corbelwick::local_host
