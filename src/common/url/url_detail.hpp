#pragma once
// Pieces shared by the URL parser's files; not part of the library's interface.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/url/url.hpp"

namespace corbelwick::url_detail {

inline Error url_failure(std::string_view text) { return Error(std::string(text)); }

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(unsigned char c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 0x20) : c;
}
inline int hex_value(unsigned char c) {
    if (is_ascii_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// True when the byte belongs to `set` (bytes >= 0x80 belong to every set).
bool in_percent_encode_set(unsigned char c, PercentEncodeSet set);
// Appends `c`, or "%XY" when it belongs to `set`.
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set);

// Domain to ASCII with the lenient options URLs use (no hyphen or DNS-length checks);
// fails with "invalid international domain name".
Result<std::string> domain_to_ascii(std::string_view domain);

// UTS #46 mapping of a whole name, code point by code point (ASCII lower-cased, deviation
// characters kept), normalised to NFC; nullopt when a code point is disallowed.
std::optional<std::u32string> uts46_map(std::u32string const& input);

// The rules on a whole mapped label besides bidi: no leading combining mark, joiners only
// in their contexts.
bool satisfies_label_rules(std::u32string const& label);

// True for a label that begins with "xn--" in any ASCII case.
bool starts_with_ace_prefix(std::string_view label);

// Code points of valid UTF-8, and back.
std::u32string utf8_to_code_points(std::string_view text);
void append_utf8(std::string& out, char32_t cp);

// Punycode without the "xn--" prefix; nullopt for invalid input or labels too long.
std::optional<std::u32string> punycode_decode(std::string_view input);
std::optional<std::string> punycode_encode(std::u32string const& input);

// The bidi rule for domain names: when any label has right-to-left characters, every
// non-empty label must satisfy the rule's six conditions. Labels are mapped Unicode.
bool satisfies_bidi_rule(std::vector<std::u32string> const& labels);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, so later steps see only scalar values.
std::string to_valid_utf8(std::string_view input);

}  // namespace corbelwick::url_detail
