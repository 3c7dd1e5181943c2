#pragma once
// The candidate finder's reading of a search pattern (RE2 syntax) in the syntax of
// Vectorscan (PCRE), such that every match RE2 finds within a line is also a match of
// the translation within the whole text: the translation may match more, never less.
//
// The two engines read some constructs differently; these are rewritten or refused:
// - \A and \z mean the ends of the line: they become ^ and $, and the whole text is
//   scanned with ^ and $ at every line feed.
// - (?m) would switch that off again, and (?U), \C, \Q, \p, \P and escaped digits have
//   no safe reading: such patterns are refused.
// - Vectorscan's \s also matches a vertical tab and its \v is a class of line breaks,
//   so \S, [^\s] and \v are rewritten or refused.
// - RE2 folds case with Unicode simple case folding; Vectorscan's folding table is
//   older. A pattern that folds case must be ASCII (no non-ASCII text, no \x escapes);
//   the only characters outside ASCII that fold onto ASCII letters are the Kelvin sign
//   and the long s, which the finder reports on their own (kFoldedIntoAscii).

#include <optional>
#include <string>
#include <string_view>

namespace corbelwick::local_host {

struct PrefilterExpression {
    std::string text;
    // The same with every end-of-line test ($) removed: for texts with carriage
    // returns, where a line's end is not where the whole text has its line feed.
    std::string without_line_ends;
    bool tests_line_end = false;  // text holds a $
    bool folds_case = false;      // ignore_case or an (?i) flag inside
};

// The translation of `pattern` (which RE2 has accepted), nullopt when refused.
std::optional<PrefilterExpression> prefilter_expression(std::string_view pattern, bool ignore_case);

// UTF-8 of the characters outside ASCII that a case-folding match can take for an
// ASCII letter: the Kelvin sign (k) and the long s (s).
inline constexpr std::string_view kFoldedIntoAscii[] = {"\xE2\x84\xAA", "\xC5\xBF"};

}  // namespace corbelwick::local_host
