// The search loop over a source of files held in memory: limits, skips, truncation,
// the time limit, cancellation and the workspace checks before and after.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "local_host/actions/executions.hpp"
#include "local_host/search/grep_files.hpp"
#include "local_host/search/search_limits.hpp"

namespace corbelwick::local_host {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// What goes wrong in the middle of a file's read: from byte `at` on, reads fail.
struct ReadFailure {
    std::size_t at;
    HostError error;
};

// A file held in memory, given `piece` bytes at a time (short reads, as a file system
// may give them), then `finished` from finish().
class MemoryFile final : public GrepFile {
public:
    MemoryFile(std::string bytes, std::size_t piece, HostResult<void> finished, std::optional<ReadFailure> failure)
        : bytes_(std::move(bytes)), piece_(piece), finished_(std::move(finished)), failure_(std::move(failure)) {}

    HostResult<std::size_t> read_some(char* into, std::size_t room) override {
        if (failure_ && at_ >= failure_->at) return failure_->error;
        std::size_t const n = std::min({room, piece_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, into);
        at_ += n;
        return n;
    }
    std::size_t expected_size() const override { return bytes_.size(); }
    HostResult<void> finish() override { return finished_; }

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
    HostResult<void> finished_;
    std::optional<ReadFailure> failure_;
};

// Files by path: their bytes or the error opening them gives. `on_read` runs before
// each file is opened (tests move the clock or cancel there); `finish_errors` and
// `read_failures` make a path's read fail at its end or in its middle.
class MemorySource final : public GrepSource {
public:
    std::map<std::string, HostResult<std::string>> files;
    std::map<std::string, HostError> finish_errors;
    std::map<std::string, ReadFailure> read_failures;
    std::function<void(std::string_view)> on_read;
    std::size_t piece = 4'093;
    int confirmations = 0;
    int fail_confirmation_at = 0;  // 1-based; 0: never
    std::vector<std::string> reads;

    void set(std::string const& path, HostResult<std::string> content) { files.insert_or_assign(path, std::move(content)); }

    HostResult<void> confirm_workspace() override {
        if (++confirmations == fail_confirmation_at)
            return HostError(codes::WORKSPACE_REPLACED, "The workspace directory was replaced.");
        return {};
    }
    HostResult<std::unique_ptr<GrepFile>> open(std::string_view path, std::size_t limit) override {
        EXPECT_EQ(limit, search_limits::kMaxFileBytes);
        reads.emplace_back(path);
        if (on_read) on_read(path);
        auto it = files.find(std::string(path));
        if (it == files.end()) return HostError(codes::FILE_ACCESS_DENIED, "No such file or directory (os error 2)");
        if (!it->second) return it->second.error();
        auto failed = finish_errors.find(std::string(path));
        HostResult<void> finished = {};
        if (failed != finish_errors.end()) finished = failed->second;
        std::optional<ReadFailure> failure;
        if (auto failing = read_failures.find(std::string(path)); failing != read_failures.end())
            failure = failing->second;
        return std::unique_ptr<GrepFile>(std::make_unique<MemoryFile>(*it->second, piece, finished, failure));
    }
};

class SearchFiles : public ::testing::Test {
protected:
    HostResult<json> run(std::vector<std::string> paths, std::string pattern, bool ignore_case = false,
                         bool first_per_file = false, bool literal = false) {
        GrepRequest request{std::move(paths), std::move(pattern), ignore_case, first_per_file, literal};
        return search_files(source_, request, stop_, clock_);
    }
    static std::string text_of(HostResult<json> const& result) {
        return result ? write_canonical_json(*result) : result.error().text();
    }

    MemorySource source_;
    std::atomic<bool> stop_{false};
    ManualClock clock_;
};

TEST_F(SearchFiles, EmptyListAfterBothWorkspaceChecks) {
    EXPECT_EQ(text_of(run({}, "x")), R"({"matches":[],"skipped":[],"truncated":false,"visited":0})");
    EXPECT_EQ(source_.confirmations, 2);
}

TEST_F(SearchFiles, PathAndPatternLimits) {
    source_.set("a", "x\n"s);
    std::vector<std::string> hundred(100, "a");
    auto searched = run(hundred, "x");
    ASSERT_TRUE(searched.has_value()) << searched.error();
    EXPECT_EQ((*searched)["visited"], 100);
    EXPECT_EQ((*searched)["matches"].size(), 100u);

    std::vector<std::string> too_many(101, "a");
    EXPECT_EQ(text_of(run(too_many, "x")), "SEARCH_LIMIT: Search at most 100 files with a bounded pattern.");
    EXPECT_EQ(source_.confirmations, 2);  // refused before the workspace is looked up

    source_.set("a", std::string(4096, 'x') + "\n");
    EXPECT_TRUE(run({"a"}, std::string(4096, 'x')).has_value());
    EXPECT_EQ(text_of(run({"a"}, std::string(4097, 'x'))),
              "SEARCH_LIMIT: Search at most 100 files with a bounded pattern.");
    // The limit counts the pattern before escaping: 4,096 metacharacters still pass.
    EXPECT_TRUE(run({"a"}, std::string(4096, '.'), false, false, true).has_value());
    // and counts bytes, not characters: 2,048 two-byte letters fit, one more does not.
    std::string letters;
    for (int i = 0; i < 2048; ++i) letters += "\xC3\xA9";
    EXPECT_TRUE(run({"a"}, letters).has_value());
    EXPECT_EQ(run({"a"}, letters + "\xC3\xA9").error().code, codes::SEARCH_LIMIT);
}

TEST_F(SearchFiles, InvalidPatternAfterTheFirstWorkspaceCheck) {
    source_.set("a", "x"s);
    EXPECT_EQ(text_of(run({"a"}, "(x")), "INVALID_PATTERN: missing ): (x");
    EXPECT_EQ(source_.confirmations, 1);
    EXPECT_TRUE(source_.reads.empty());
}

TEST_F(SearchFiles, SkipsFilesThatAreNotForSearchingAndCountsThem) {
    source_.files = {
        {"text", "needle\n"s},
        {"nul", "needle\0\n"s},
        {"latin1", "needle caf\xE9\n"s},
        {"large", HostError(codes::FILE_TOO_LARGE, "File exceeds the read limit of 20971520 bytes.")},
        {"grown", HostError(codes::FILE_TOO_LARGE, "The file grew beyond the read limit.")},
        {"linked", HostError(codes::HARDLINK_NOT_ALLOWED, "Hard-linked files require an explicit import.")},
        {"changed", HostError(codes::FILE_CHANGED, "File changed during the read. Read it again.")},
        {"empty", ""s},
    };
    auto result = run({"nul", "text", "latin1", "large", "grown", "linked", "changed", "empty", "text"}, "needle");
    EXPECT_EQ(text_of(result),
              R"({"matches":[{"line":1,"path":"text","text":"needle"},{"line":1,"path":"text","text":"needle"}],)"
              R"("skipped":["nul","latin1","large","grown","linked","changed"],"truncated":false,"visited":9})");
}

TEST_F(SearchFiles, OtherReadErrorsEndTheSearchAndDropTheResults) {
    for (auto code : {codes::FILE_ACCESS_DENIED, codes::NOT_A_FILE, codes::INVALID_PATH, codes::LOCAL_IO_ERROR,
                      codes::WORKSPACE_REPLACED, codes::WORKSPACE_NOT_FOUND}) {
        SCOPED_TRACE(code);
        source_.files = {{"a", "x\n"s}, {"bad", HostError(code, "reason")}, {"c", "x\n"s}};
        source_.reads.clear();
        EXPECT_EQ(text_of(run({"a", "bad", "c"}, "x")), std::string(code) + ": reason");
        EXPECT_EQ(source_.reads, (std::vector<std::string>{"a", "bad"}));
    }
}

TEST_F(SearchFiles, FailuresInTheMiddleOrAtTheEndOfAReadComeAfterTheFilesMatches) {
    // The file is matched as it is read, so its matches are already found when its read
    // fails: a file that grew past the limit or changed is skipped without them, any
    // other failure still ends the search.
    std::string const text = "x\n" + std::string(300'000, 'a') + "\nx\n";
    HostError const grew(codes::FILE_TOO_LARGE, "The file grew beyond the read limit.");
    HostError const changed(codes::FILE_CHANGED, "File changed during the read. Read it again.");
    HostError const broken(codes::LOCAL_IO_ERROR, "Input/output error (os error 5)");
    struct Case {
        char const* what;
        std::optional<ReadFailure> failure;
        std::optional<HostError> finish;
        char const* expected;
    };
    Case const cases[] = {
        {"grew", ReadFailure{200'000, grew}, std::nullopt,
         R"({"matches":[{"line":1,"path":"b","text":"x"}],"skipped":["a"],"truncated":false,"visited":2})"},
        {"changed", std::nullopt, changed,
         R"({"matches":[{"line":1,"path":"b","text":"x"}],"skipped":["a"],"truncated":false,"visited":2})"},
        {"read error", ReadFailure{200'000, broken}, std::nullopt, "LOCAL_IO_ERROR: Input/output error (os error 5)"},
        {"status error", std::nullopt, broken, "LOCAL_IO_ERROR: Input/output error (os error 5)"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        source_.files = {{"a", text}, {"b", "x\n"s}};
        source_.read_failures.clear();
        source_.finish_errors.clear();
        if (c.failure) source_.read_failures.insert_or_assign("a", *c.failure);
        if (c.finish) source_.finish_errors.insert_or_assign("a", *c.finish);
        for (bool first_per_file : {false, true})
            EXPECT_EQ(text_of(run({"a", "b"}, "x", false, first_per_file)), c.expected);
    }
}

TEST_F(SearchFiles, ACandidateFarIntoAFileHasTheNumberOfItsLine) {
    // The lines before the file's first candidate left the buffer before it came.
    std::string text;
    for (int i = 0; i < 20'000; ++i) text += std::string(49, 'b') + "\n";  // more than the buffer holds
    text += "x\nx\n";
    source_.files = {{"a", text}, {"b", "x\n"s}};
    for (bool literal : {false, true})
        EXPECT_EQ(text_of(run({"a", "b"}, "x", false, false, literal)),
                  R"({"matches":[{"line":20001,"path":"a","text":"x"},{"line":20002,"path":"a","text":"x"},)"
                  R"({"line":1,"path":"b","text":"x"}],"skipped":[],"truncated":false,"visited":2})");
}

TEST_F(SearchFiles, PathTextsAreReportedAsGiven) {
    source_.set("./dir//f.txt", "x"s);
    EXPECT_EQ(text_of(run({"./dir//f.txt"}, "x")),
              R"({"matches":[{"line":1,"path":"./dir//f.txt","text":"x"}],"skipped":[],"truncated":false,"visited":1})");
}

TEST_F(SearchFiles, LinesAndExcerpts) {
    source_.set("crlf", "one\r\ntwo two\r\nthree\r"s);
    EXPECT_EQ(text_of(run({"crlf"}, "t")),
              R"({"matches":[{"line":2,"path":"crlf","text":"two two"},{"line":3,"path":"crlf","text":"three\r"}],)"
              R"("skipped":[],"truncated":false,"visited":1})");
    std::string long_line = std::string(200, 'a') + "NEEDLE" + std::string(5000, 'b');
    source_.set("long", "first\n" + long_line + "\n");
    auto result = run({"long"}, "NEEDLE");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["matches"][0]["line"], 2);
    EXPECT_EQ((*result)["matches"][0]["text"], long_line.substr(40, 1000));
}

// 100 matches: truncated unless the search certainly saw everything.
TEST_F(SearchFiles, MatchLimitAndTruncation) {
    std::string one_line = "x\n";
    std::string many_lines;
    for (int i = 0; i < 150; ++i) many_lines += "x\n";
    source_.files = {{"one", one_line}, {"many", many_lines}, {"none", "y\n"s}};

    struct Case {
        char const* name;
        std::vector<std::string> paths;
        bool first_per_file;
        std::size_t matches;
        bool truncated;
        std::size_t visited;
    };
    std::vector<std::string> hundred_ones(100, "one");
    std::vector<std::string> ninety_nine_ones_then_many(99, "one");
    ninety_nine_ones_then_many.push_back("many");
    std::vector<std::string> ninety_nine_then_none(99, "one");
    ninety_nine_then_none.push_back("none");
    Case const cases[] = {
        {"100th match per file in the last file", hundred_ones, true, 100, false, 100},
        {"100th match, every match, last file", hundred_ones, false, 100, true, 100},
        {"limit reached inside one file", {"many"}, false, 100, true, 1},
        {"one per file, one file", {"many"}, true, 1, false, 1},
        {"limit reached with paths left", {"many", "one"}, false, 100, true, 1},
        {"99 matches, no limit", ninety_nine_then_none, false, 99, false, 100},
        {"100th in the last file of many lines, one per file", ninety_nine_ones_then_many, true, 100, false, 100},
        {"100th in the last file of many lines, every match", ninety_nine_ones_then_many, false, 100, true, 100},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.paths, "x", false, c.first_per_file);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ((*result)["matches"].size(), c.matches);
        EXPECT_EQ((*result)["truncated"], c.truncated);
        EXPECT_EQ((*result)["visited"], c.visited);
    }
}

TEST_F(SearchFiles, FirstPerFileTakesTheFirstMatchingLine) {
    source_.set("f", "a\nxx b\nx c\n"s);
    EXPECT_EQ(text_of(run({"f", "f"}, "x", false, true)),
              R"({"matches":[{"line":2,"path":"f","text":"xx b"},{"line":2,"path":"f","text":"xx b"}],)"
              R"("skipped":[],"truncated":false,"visited":2})");
}

TEST_F(SearchFiles, TimeLimitStopsBeforeTheNextFile) {
    source_.files = {{"slow", "x\n"s}, {"next", "x\n"s}};
    source_.on_read = [&](std::string_view path) {
        if (path == "slow") clock_.advance(std::chrono::milliseconds(25'000));
    };
    EXPECT_EQ(text_of(run({"slow", "next"}, "x")),
              R"({"matches":[{"line":1,"path":"slow","text":"x"}],"skipped":[],"truncated":true,"visited":1})");
    EXPECT_EQ(source_.reads, (std::vector<std::string>{"slow"}));
    EXPECT_EQ(source_.confirmations, 2);

    // The file that passes the limit is the last one: nothing was left out.
    source_.reads.clear();
    EXPECT_EQ(text_of(run({"next", "slow"}, "x")),
              R"({"matches":[{"line":1,"path":"next","text":"x"},{"line":1,"path":"slow","text":"x"}],)"
              R"("skipped":[],"truncated":false,"visited":2})");

    // Just under 25 seconds starts the next file.
    source_.on_read = [&](std::string_view path) {
        if (path == "slow") clock_.advance(std::chrono::milliseconds(24'999));
    };
    auto result = run({"slow", "next"}, "x");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["visited"], 2);
    EXPECT_EQ((*result)["truncated"], false);
}

TEST_F(SearchFiles, CancellationThroughTheRegistryStopsAtTheNextFile) {
    Executions executions;
    auto running = executions.register_search("call-1");
    ASSERT_TRUE(running.has_value());
    source_.files = {{"a", "x\n"s}, {"b", "x\n"s}};
    source_.on_read = [&](std::string_view path) {
        if (path == "a") {
            EXPECT_TRUE(executions.cancel("call-1"));
        }
    };
    GrepRequest request{{"a", "b"}, "x", false, false, false};
    auto result = search_files(source_, request, *running->flag(), clock_);
    EXPECT_EQ(text_of(result), "CALL_CANCELLED: File search cancelled");
    EXPECT_EQ(source_.reads, (std::vector<std::string>{"a"}));
    EXPECT_EQ(source_.confirmations, 1);

    // Cancelled while the last file is in hand: the search ends normally.
    auto again = executions.register_search("call-2");
    ASSERT_TRUE(again.has_value());
    source_.on_read = [&](std::string_view) { executions.cancel("call-2"); };
    GrepRequest single{{"b"}, "x", false, false, false};
    auto finished = search_files(source_, single, *again->flag(), clock_);
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ((*finished)["visited"], 1);

    // Raised before the first file: nothing is read.
    source_.reads.clear();
    stop_ = true;
    EXPECT_EQ(text_of(run({"a"}, "x")), "CALL_CANCELLED: File search cancelled");
    EXPECT_TRUE(source_.reads.empty());
}

TEST_F(SearchFiles, CancellationInsideTheLastFileEndsItsMatchingAsTruncated) {
    // A cancellation is also seen between the lines of a file, so a file whose
    // matching is slow does not hold the search; what the last file left unmatched
    // makes the result incomplete.
    source_.files = {{"a", "x\nx\n"s}, {"last", "x\nx\n"s}};
    source_.on_read = [&](std::string_view path) {
        if (path == "last") stop_ = true;
    };
    EXPECT_EQ(text_of(run({"a", "last"}, "x")),
              R"({"matches":[{"line":1,"path":"a","text":"x"},{"line":2,"path":"a","text":"x"}],)"
              R"("skipped":[],"truncated":true,"visited":2})");
    EXPECT_EQ(source_.confirmations, 2);
}

TEST_F(SearchFiles, FileThatIsNotTextAfterItsMatchesIsSkippedWithoutThem) {
    // The text check goes along with the matching: matches found before the offending
    // byte are dropped with the file, even when the search asked for one match only.
    std::string const long_text = "x\n" + std::string(400'000, 'a') + "\nx\n";
    for (std::string const& bad : {"\0"s, "\xFF"s, "\xC3"s}) {
        source_.files = {{"bad", long_text + bad + "\nx\n"}, {"good", "x\n"s}};
        for (bool first_per_file : {false, true}) {
            for (bool literal : {false, true}) {
                SCOPED_TRACE(std::string(first_per_file ? "first per file, " : "") + (literal ? "literal" : "pattern"));
                EXPECT_EQ(text_of(run({"bad", "good"}, literal ? "x" : "^x$", false, first_per_file, literal)),
                          R"({"matches":[{"line":1,"path":"good","text":"x"}],"skipped":["bad"],)"
                          R"("truncated":false,"visited":2})");
            }
        }
    }
}

TEST_F(SearchFiles, WorkspaceReplacedDuringTheSearchFailsTheFinalCheck) {
    source_.files = {{"a", "x\n"s}};
    source_.fail_confirmation_at = 2;
    EXPECT_EQ(text_of(run({"a"}, "x")), "WORKSPACE_REPLACED: The workspace directory was replaced.");
    source_.confirmations = 0;
    source_.fail_confirmation_at = 1;
    source_.reads.clear();
    EXPECT_EQ(text_of(run({"a"}, "(")), "WORKSPACE_REPLACED: The workspace directory was replaced.");
    EXPECT_TRUE(source_.reads.empty());
}

TEST_F(SearchFiles, ModesTogether) {
    source_.set("f", "A.B here\naxb\nA.b\n"s);
    auto literal = run({"f"}, "a.b", true, false, true);
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ((*literal)["matches"].size(), 2u);  // "A.B", "A.b": not "axb"
    auto pattern = run({"f"}, "a.b", true, false, false);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ((*pattern)["matches"].size(), 3u);
    auto sensitive = run({"f"}, "a.b", false, false, true);
    ASSERT_TRUE(sensitive.has_value());
    EXPECT_EQ((*sensitive)["matches"].size(), 0u);
}

}  // namespace
}  // namespace corbelwick::local_host
