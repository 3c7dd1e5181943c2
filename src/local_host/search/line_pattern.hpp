#pragma once
// A search pattern compiled for matching lines of UTF-8 text (RE2: linear time in the
// text, so no pattern can make the matching of one file run away).
//
// Matching a file line by line costs one engine call per line, which dominates on
// source files of short lines. So a second expression, the "finder", runs over the
// whole text in one call to jump to the next line that can match; the line expression
// then decides on that line alone. The finder never matches across a line feed and
// treats line starts and ends as ^ and $, so every line the line expression matches is
// found; a line it finds that the line expression rejects is simply passed over. Where
// that promise cannot be kept (patterns that look at the ends of the whole text, switch
// multi-line mode, or match raw bytes), the file is matched line by line instead. A
// pattern of plain words (a literal, or an alternation of a few) gets a finder of its
// own that does not need the engine (literal_finder.hpp).
//
// Thread-safety: a compiled pattern may be used from several threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "local_host/host_error.hpp"
#include "local_host/search/literal_finder.hpp"

namespace re2 {
class RE2;
}

namespace corbelwick::local_host {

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
    void for_each_match(std::string_view text, std::function<bool(LineMatch const&)> const& found) const;

    // The size of the compiled program in bytes, as the compiled-size limit counts it.
    std::size_t program_bytes() const;

private:
    LinePattern() = default;
    void match_by_line(std::string_view text, std::size_t from, std::size_t number,
                       std::function<bool(LineMatch const&)> const& found) const;
    std::size_t leftmost_in_line(std::string_view line, bool& matched) const;

    std::unique_ptr<re2::RE2> line_;
    std::unique_ptr<re2::RE2> finder_;  // null: match every file line by line
    // Plain words are found faster without the engine; it still decides each line.
    std::optional<LiteralFinder> literals_;
    // The pattern can test a line's end ($): the finder sees "\r\n" where the line ends,
    // so files with a carriage return are matched line by line.
    bool finder_misses_carriage_returns_ = false;
};

}  // namespace corbelwick::local_host
