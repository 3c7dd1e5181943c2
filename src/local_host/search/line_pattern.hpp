#pragma once
// A search pattern compiled for matching lines of UTF-8 text (RE2: linear time in the
// text, so no pattern can make the matching of one file run away).
//
// Matching a file line by line costs one engine call per line, which dominates on
// source files of short lines. So a finder runs over the whole text first and only the
// lines it points at are matched with the pattern as given, which decides. The finder
// may point at lines that do not match, never pass over one that does, so the results
// are those of line-by-line matching. The finder is Vectorscan where it can stand in
// (candidate_finder.hpp); otherwise a second RE2 expression that never matches across
// a line feed and treats line starts and ends as ^ and $. Where neither can keep that
// promise (patterns that look at the ends of the whole text, switch multi-line mode,
// or match raw bytes), the file is matched line by line.
//
// A raised stop flag ends the matching between two lines.
//
// Thread-safety: a compiled pattern may be used from several threads at once.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "local_host/host_error.hpp"
#include "local_host/search/candidate_finder.hpp"

namespace re2 {
class RE2;
}

namespace corbelwick::local_host {

enum class MatchRun {
    finished,  // every line was matched, or `found` asked to stop
    stopped,   // the stop flag ended the matching before the last line
};

struct LineMatch {
    std::size_t number;     // 1-based
    std::string_view line;  // without its line feed and a carriage return before it
    std::size_t offset;     // byte offset in `line` of the leftmost match
};

class LinePattern {
public:
    // `pattern` escaped whole when `literal`; case-insensitive (Unicode simple case
    // folding) when `ignore_case`. "INVALID_PATTERN" with the engine's message when it
    // does not compile or its program exceeds search_limits::kMaxCompiledBytes.
    static HostResult<LinePattern> compile(std::string_view pattern, bool literal, bool ignore_case);

    LinePattern(LinePattern&&) noexcept;
    LinePattern& operator=(LinePattern&&) noexcept;
    ~LinePattern();

    // Calls `found` for each line of `text` (valid UTF-8) that holds a match, in line
    // order, until it returns false. Lines end at a line feed (not part of the line; a
    // carriage return just before it is dropped too); a last piece without one is a line.
    // The stop flag is read before each line is matched.
    MatchRun for_each_match(std::string_view text, std::atomic<bool> const& stop,
                            std::function<bool(LineMatch const&)> const& found) const;
    // The same without a stop flag.
    void for_each_match(std::string_view text, std::function<bool(LineMatch const&)> const& found) const;

    struct TextRun {
        bool searchable;  // is_searchable_text of the whole text
        MatchRun run;
    };
    // for_each_match for a text of any bytes, as it arrives, that is only matched when
    // it is searchable text (searchable_text.hpp). Each piece is checked just ahead of
    // the candidate finder's scan of it, so the text passes through the processor's
    // cache once for the read, the check and the scan; `found` may therefore be called
    // for early lines of a text that later turns out not to be searchable, whose
    // matches the caller drops. The whole text has arrived when this returns, unless
    // it is not searchable (the rest is not read then).
    TextRun search_text(ArrivingText& text, std::atomic<bool> const& stop,
                        std::function<bool(LineMatch const&)> const& found) const;
    TextRun search_text(std::string_view text, std::atomic<bool> const& stop,
                        std::function<bool(LineMatch const&)> const& found) const {
        ArrivingText whole(text);
        return search_text(whole, stop, found);
    }

    // The size of the compiled program in bytes, as the compiled-size limit counts it.
    std::size_t program_bytes() const;

private:
    LinePattern() = default;
    // The first line not yet matched and its number.
    struct Cursor {
        std::size_t position = 0;
        std::size_t number = 1;
    };
    enum class Step { go_on, found_ended, stopped };
    // Matches the line that holds byte `at` (at or after the cursor) and moves the
    // cursor past it; lines before it are passed over.
    Step match_line_at(ArrivingText& text, std::size_t at, Cursor& cursor, std::atomic<bool> const& stop,
                       std::function<bool(LineMatch const&)> const& found) const;
    // Moves the cursor to the start of the line that holds `offset` (every line before
    // it has been decided; the text before `offset` holds `line_feeds_before`) and
    // releases the text before it; `searched_to` is where the search for that line's
    // start left off.
    void pass_lines_before(ArrivingText& text, std::size_t offset, std::size_t line_feeds_before, Cursor& cursor,
                           std::size_t& searched_to) const;
    // The candidate finder's scan, each candidate line matched; `last` is the last
    // line's step.
    CandidateFinder::ScanEnd match_candidates(ArrivingText& text, Cursor& cursor, std::atomic<bool> const& stop,
                                              std::function<bool(LineMatch const&)> const& found,
                                              CandidateFinder::BeforePiece const& before_piece,
                                              CandidateFinder::Decided const& decided, Step& last) const;
    MatchRun match_with_engine(std::string_view text, Cursor cursor, std::atomic<bool> const& stop,
                               std::function<bool(LineMatch const&)> const& found) const;
    std::size_t leftmost_in_line(std::string_view line, bool& matched) const;

    std::unique_ptr<re2::RE2> line_;
    std::optional<CandidateFinder> candidates_;
    std::unique_ptr<re2::RE2> finder_;  // without either finder: match every file line by line
    // The pattern can test a line's end ($): the finder sees "\r\n" where the line ends,
    // so files with a carriage return are matched line by line.
    bool finder_misses_carriage_returns_ = false;
};

}  // namespace corbelwick::local_host
