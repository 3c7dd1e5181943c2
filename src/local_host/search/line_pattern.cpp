#include "local_host/search/line_pattern.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "local_host/search/search_limits.hpp"
#include "local_host/search/searchable_text.hpp"

namespace corbelwick::local_host {

namespace {

// RE2 stores its program as an array of 8-byte instructions; the compiled size is that
// array. RE2 derives its own cut from max_mem: the forward program may fill two thirds of
// it (counted before the program is flattened, which can shrink it by a third), and the
// rest goes to the lazily built DFA caches. The budget below keeps RE2's own cut above
// the limit for every program, and the exact cut is made on the finished program.
constexpr std::size_t kInstructionBytes = 8;
constexpr std::int64_t kEngineMemory = static_cast<std::int64_t>(search_limits::kMaxCompiledBytes / 2 * 9 / 2);
// Matching memory for an accepted program: RE2 gives up its DFA for the NFA (some
// microseconds a byte: minutes on a long line) when a DFA's share cannot hold a few
// dozen states, and a state lists up to every instruction. The reverse program that
// finds where a match starts has the smallest share (a third). So a large program is
// built again, once it has passed the size limit, with room in proportion to its size:
// 128 MiB at the limit, the most its DFA caches can take; they grow only as states are
// made (a few MiB for a class of all letters repeated to the limit).
constexpr std::int64_t kMatchingMemoryPerProgramByte = 64;
// The RE2 finder's search is cut into windows of whole lines about this long, so that
// the stop flag is read between them.
constexpr std::size_t kFinderWindowBytes = 64 * 1024;
// RE2's text for a program over its limit; the same words for one over ours.
constexpr char const* kTooLarge = "pattern too large - compile failed";

RE2::Options engine_options(bool ignore_case, bool never_line_feed, std::int64_t memory = kEngineMemory) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_max_mem(memory);
    options.set_case_sensitive(!ignore_case);
    options.set_never_nl(never_line_feed);
    return options;
}

// Whether the finder can stand in for line-by-line matching of `pattern` (see the
// header). Reading the text conservatively is enough: a false alarm only costs speed.
bool finder_keeps_promise(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            char next = pattern[i + 1];
            if (next == 'A' || next == 'z' || next == 'C') return false;  // text ends, raw bytes
        } else if (pattern[i] == '(' && pattern[i + 1] == '?') {
            // A flag group "(?flags)" or "(?flags:": one that names m changes what ^ and $ mean.
            for (std::size_t j = i + 2; j < pattern.size() && pattern[j] != ')' && pattern[j] != ':'; ++j)
                if (pattern[j] == 'm') return false;
        }
    }
    return true;
}

}  // namespace

LinePattern::LinePattern(LinePattern&&) noexcept = default;
LinePattern& LinePattern::operator=(LinePattern&&) noexcept = default;
LinePattern::~LinePattern() = default;

HostResult<LinePattern> LinePattern::compile(std::string_view pattern, bool literal, bool ignore_case) {
    std::string expression = literal ? RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()))
                                     : std::string(pattern);
    LinePattern compiled;
    compiled.line_ = std::make_unique<RE2>(expression, engine_options(ignore_case, false));
    if (!compiled.line_->ok())
        return HostError(codes::INVALID_PATTERN, compiled.line_->error());
    if (compiled.program_bytes() > search_limits::kMaxCompiledBytes)
        return HostError(codes::INVALID_PATTERN, kTooLarge);
    std::int64_t const memory =
        std::max(kEngineMemory, static_cast<std::int64_t>(compiled.program_bytes()) * kMatchingMemoryPerProgramByte);
    if (memory > kEngineMemory) {
        auto roomier = std::make_unique<RE2>(expression, engine_options(ignore_case, false, memory));
        if (roomier->ok())
            compiled.line_ = std::move(roomier);
    }

    compiled.candidates_ = CandidateFinder::for_pattern(pattern, literal, ignore_case);
    if (literal || finder_keeps_promise(expression)) {
        auto finder = std::make_unique<RE2>("(?m)" + expression, engine_options(ignore_case, true, memory));
        // A finder that does not compile (it is a few instructions larger) only costs speed.
        if (finder->ok()) {
            compiled.finder_ = std::move(finder);
            compiled.finder_misses_carriage_returns_ = !literal && expression.find('$') != std::string::npos;
        }
    }
    return compiled;
}

std::size_t LinePattern::program_bytes() const {
    return static_cast<std::size_t>(line_->ProgramSize()) * kInstructionBytes;
}

std::size_t LinePattern::leftmost_in_line(std::string_view line, bool& matched) const {
    re2::StringPiece text(line.data(), line.size());
    re2::StringPiece match;
    matched = line_->Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1);
    return matched ? static_cast<std::size_t>(match.data() - text.data()) : 0;
}

namespace {

// The line that starts at `start`: its text and where the next line starts.
struct LineSpan {
    std::string_view text;
    std::size_t next;
};

// Reads on until the line's end has arrived.
LineSpan line_at(ArrivingText& text, std::size_t start) {
    for (std::size_t searched = start;;) {
        std::string_view const rest = text.bytes(searched, text.end());
        if (auto const* feed = static_cast<char const*>(std::memchr(rest.data(), '\n', rest.size()))) {
            std::size_t end = searched + static_cast<std::size_t>(feed - rest.data());
            std::size_t const next = end + 1;
            if (end > start && text.bytes(end - 1, end)[0] == '\r')
                --end;
            return {text.bytes(start, end), next};
        }
        searched = text.end();
        if (!text.read_more())
            return {text.bytes(start, searched), searched};
    }
}

}  // namespace

LinePattern::Step LinePattern::match_line_at(ArrivingText& text, std::size_t at, Cursor& cursor,
                                             std::atomic<bool> const& stop,
                                             std::function<bool(LineMatch const&)> const& found) const {
    if (stop.load(std::memory_order_relaxed))
        return Step::stopped;
    // A byte past `at`, if there is one, so that a line starting there is seen.
    text.read_to(at + 1);
    std::size_t start = cursor.position;
    if (at > start) {
        std::string_view const before = text.bytes(start, at);
        if (auto const* feed = static_cast<char const*>(::memrchr(before.data(), '\n', before.size())))
            start += static_cast<std::size_t>(feed - before.data()) + 1;
    }
    if (start >= text.end()) {
        cursor.position = text.end();  // just after the final line feed: there is no line there
        return Step::go_on;
    }
    cursor.number += count_line_feeds(text.bytes(cursor.position, start));
    LineSpan line = line_at(text, start);
    bool matched = false;
    std::size_t offset = leftmost_in_line(line.text, matched);
    if (matched && !found(LineMatch{cursor.number, line.text, offset}))
        return Step::found_ended;
    cursor.position = line.next;
    ++cursor.number;
    return Step::go_on;
}

void LinePattern::pass_lines_before(ArrivingText& text, std::size_t offset, std::size_t line_feeds_before,
                                    Cursor& cursor, std::size_t& searched_to) const {
    std::size_t const from = std::max(searched_to, cursor.position);
    if (offset <= from)
        return;
    std::string_view const unsearched = text.bytes(from, offset);
    searched_to = offset;
    auto const* feed = static_cast<char const*>(::memrchr(unsearched.data(), '\n', unsearched.size()));
    if (feed == nullptr)
        return;
    cursor.position = from + static_cast<std::size_t>(feed - unsearched.data()) + 1;
    cursor.number = line_feeds_before + 1;  // no line feed lies between the line's start and `offset`
    text.release_before(cursor.position);
}

MatchRun LinePattern::match_with_engine(std::string_view text, Cursor cursor, std::atomic<bool> const& stop,
                                        std::function<bool(LineMatch const&)> const& found) const {
    ArrivingText arrived(text);  // whole: only for match_line_at
    bool const use_finder =
        finder_ && !(finder_misses_carriage_returns_ && text.find('\r') != std::string_view::npos);
    re2::StringPiece whole(text.data(), text.size());
    std::size_t searched_to = cursor.position;  // the finder found nothing before here (a line start)
    while (cursor.position < text.size()) {
        // No line before the one holding the finder's leftmost match can match: a match
        // within a line is also a match of the finder. The finder never crosses a line
        // feed, so it searches a window of whole lines at a time and the stop flag is
        // read between windows.
        std::size_t at = cursor.position;
        if (use_finder) {
            re2::StringPiece match;
            std::size_t from = std::max(searched_to, cursor.position);
            if (from >= text.size())
                return MatchRun::finished;
            if (stop.load(std::memory_order_relaxed))
                return MatchRun::stopped;
            std::size_t window_end = std::min(text.size(), from + kFinderWindowBytes);
            if (std::memchr(text.data() + from, '\n', window_end - from) == nullptr) {
                // A window of one line: the finder could only point at that line, and
                // costs as much as matching it (which, on a long line, is the work that
                // cannot be stopped halfway).
                at = from;
            } else {
                if (auto const* feed = static_cast<char const*>(
                        std::memchr(text.data() + window_end, '\n', text.size() - window_end)))
                    window_end = static_cast<std::size_t>(feed - text.data());
                else
                    window_end = text.size();
                if (!finder_->Match(whole, from, window_end, RE2::UNANCHORED, &match, 1)) {
                    searched_to = window_end + 1;  // the next line's start
                    continue;
                }
                at = static_cast<std::size_t>(match.data() - text.data());
            }
        }
        switch (match_line_at(arrived, at, cursor, stop, found)) {
            case Step::go_on: break;
            case Step::found_ended: return MatchRun::finished;
            case Step::stopped: return MatchRun::stopped;
        }
    }
    return MatchRun::finished;
}

CandidateFinder::ScanEnd LinePattern::match_candidates(ArrivingText& text, Cursor& cursor,
                                                       std::atomic<bool> const& stop,
                                                       std::function<bool(LineMatch const&)> const& found,
                                                       CandidateFinder::BeforePiece const& before_piece,
                                                       CandidateFinder::Decided const& decided, Step& last) const {
    return candidates_->scan(
        text,
        [&](std::size_t at) -> std::optional<std::size_t> {
            last = match_line_at(text, at, cursor, stop, found);
            if (last != Step::go_on)
                return std::nullopt;
            return cursor.position;
        },
        before_piece, decided);
}

MatchRun LinePattern::for_each_match(std::string_view text, std::atomic<bool> const& stop,
                                     std::function<bool(LineMatch const&)> const& found) const {
    Cursor cursor;
    if (candidates_) {
        ArrivingText whole(text);
        Step last = Step::go_on;
        auto end = match_candidates(whole, cursor, stop, found, {}, {}, last);
        if (last == Step::stopped)
            return MatchRun::stopped;
        if (end != CandidateFinder::ScanEnd::incomplete)
            return MatchRun::finished;
    }
    return match_with_engine(text, cursor, stop, found);
}

namespace {

// Whether the text from `checked_to` on is searchable, checked piece by piece as it
// arrives (and then released).
bool rest_is_searchable(ArrivingText& text, std::size_t checked_to) {
    for (;;) {
        std::size_t const end = text.read_piece(checked_to, ArrivingText::kPieceBytes);
        if (!is_searchable_text(text.bytes(checked_to, end)))
            return false;
        if (end == text.end() && text.complete())
            return true;
        checked_to = end;
        text.release_before(checked_to);
    }
}

}  // namespace

LinePattern::TextRun LinePattern::search_text(ArrivingText& text, std::atomic<bool> const& stop,
                                              std::function<bool(LineMatch const&)> const& found) const {
    Cursor cursor;
    if (candidates_) {
        // Line feeds are counted as each piece is checked, while it is in the cache
        // (a small part of the check's cost), so a candidate's line number is known
        // without reading the lines before it again.
        std::size_t checked_to = 0;
        std::size_t line_feeds = 0;  // before checked_to
        std::size_t searched_to = 0;
        Step last = Step::go_on;
        auto end = match_candidates(
            text, cursor, stop, found,
            [&](std::size_t begin, std::string_view piece) {
                auto piece_feeds = searchable_text_line_feeds(piece);
                if (!piece_feeds)
                    return false;
                line_feeds += *piece_feeds;
                checked_to = begin + piece.size();
                return true;
            },
            // The lines before the one that holds `begin` are done with (every piece
            // before it was checked).
            [&](std::size_t begin) { pass_lines_before(text, begin, line_feeds, cursor, searched_to); }, last);
        if (end == CandidateFinder::ScanEnd::refused)
            return {false, MatchRun::finished};
        if (end == CandidateFinder::ScanEnd::incomplete) {
            // Matched on without the finder: from the first line not yet matched, whole.
            text.read_all();
            if (!is_searchable_text(text.bytes(checked_to, text.end())))
                return {false, MatchRun::finished};
            return {true, match_with_engine(text.bytes(cursor.position, text.end()), Cursor{0, cursor.number},
                                            stop, found)};
        }
        // What the scan left (it may have ended early) is checked on its own; pieces end
        // where characters start.
        if (!rest_is_searchable(text, checked_to))
            return {false, MatchRun::finished};
        return {true, last == Step::stopped ? MatchRun::stopped : MatchRun::finished};
    }
    text.read_all();
    std::string_view const whole = text.bytes(0, text.end());
    if (!is_searchable_text(whole))
        return {false, MatchRun::finished};
    return {true, match_with_engine(whole, cursor, stop, found)};
}

void LinePattern::for_each_match(std::string_view text, std::function<bool(LineMatch const&)> const& found) const {
    static std::atomic<bool> const never_stopped{false};
    for_each_match(text, never_stopped, found);
}

}  // namespace corbelwick::local_host
