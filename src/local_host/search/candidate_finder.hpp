#pragma once
// The whole-file candidate finder (Vectorscan): one pass over a file's text that
// reports every place where a match of the search pattern could end. A pattern of
// plain words (a literal, or an alternation of words) is searched as a set of literal
// strings; any other pattern in Vectorscan's prefilter mode, which may report places
// where the pattern does not match but never leaves one out (see
// prefilter_expression.hpp for how the two syntaxes are reconciled). The line holding
// a reported place is a candidate; RE2 decides it.
//
// The text is scanned as a stream of chunks: Vectorscan does not promise to report in
// order within a scan, only within its bounds, so each chunk's reports are gathered in
// a bitmap and handed over in order. Memory: one chunk's bitmap and Vectorscan's
// scratch (one per thread, kept) and stream state, whatever the size of the text.
//
// Thread-safety: a finder may scan several texts on several threads at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "local_host/search/arriving_text.hpp"

namespace corbelwick::local_host {

class CandidateFinder {
public:
    // The finder for `pattern` (which RE2 has accepted; escaped whole when `literal`),
    // or nullopt where Vectorscan cannot stand in for line matching: the pattern has
    // no safe translation, Vectorscan does not compile it, or the processor lacks what
    // Vectorscan needs.
    static std::optional<CandidateFinder> for_pattern(std::string_view pattern, bool literal, bool ignore_case);

    CandidateFinder(CandidateFinder&&) noexcept;
    CandidateFinder& operator=(CandidateFinder&&) noexcept;
    ~CandidateFinder();

    // Whether the pattern is searched as a set of literal strings.
    bool is_literal_set() const { return literal_set_; }

    // Called with each candidate offset (the end of a possible match, 0..text size) in
    // increasing order. It answers the offset below which no further candidate is
    // wanted (the start of the line after the one it decided), or nullopt to end the
    // scan.
    using OnCandidate = std::function<std::optional<std::size_t>(std::size_t)>;

    // Called with each piece of the text (its offset and bytes) before it is scanned, in
    // order, once every candidate before it was handed over; the pieces cover the text
    // and each ends where a character starts. Answering false ends the scan
    // (ScanEnd::refused) before that piece is scanned.
    using BeforePiece = std::function<bool(std::size_t, std::string_view)>;
    // Called with the offset below which every candidate was handed over, before the
    // text past it is read: the caller can release what it no longer needs first.
    using Decided = std::function<void(std::size_t)>;

    enum class ScanEnd {
        finished,         // every candidate was reported
        ended_by_caller,  // on_candidate answered nullopt
        incomplete,       // the finder could not go on (for this text, or from here): carry on without it
        refused,          // before_piece answered false
    };
    // Every piece scanned must be valid UTF-8: `text` itself, or the pieces that
    // `before_piece` lets through. The text is read as the scan goes (a piece ahead of
    // the one scanned); `on_candidate` may read further. Released bytes of the text
    // are never looked at again.
    ScanEnd scan(ArrivingText& text, OnCandidate const& on_candidate, BeforePiece const& before_piece = {},
                 Decided const& decided = {}) const;
    ScanEnd scan(std::string_view text, OnCandidate const& on_candidate, BeforePiece const& before_piece = {}) const {
        ArrivingText whole(text);
        return scan(whole, on_candidate, before_piece);
    }

private:
    struct Engine;
    CandidateFinder(std::unique_ptr<Engine> whole, std::unique_ptr<Engine> without_line_ends, bool tests_line_end,
                    bool literal_set);

    std::unique_ptr<Engine> whole_;
    // For texts with carriage returns when the pattern tests line ends; null when that
    // variant does not compile (such texts are then left to the caller).
    std::unique_ptr<Engine> without_line_ends_;
    bool tests_line_end_ = false;
    bool literal_set_ = false;
};

}  // namespace corbelwick::local_host
