#pragma once
// UTF-8 checks and repair shared by the JSON reader and writers and by code that shows
// file names (which on Linux are bytes, not text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corbelwick {

// Length (2-4) of the well-formed sequence that starts at text[0] (a byte >= 0x80), or 0
// when it is not one: overlong forms, encoded surrogates, values above U+10FFFF and cut
// sequences are all ill-formed.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed part replaced by U+FFFD, one per maximal subpart (the
// Unicode standard's recommended practice: "\xE2\x82" is one replacement, "\xC0\xAF" two).
std::string to_valid_utf8(std::string_view text);
// Appends `text` the same way; false when something had to be replaced.
bool append_valid_utf8(std::string& out, std::string_view text);

// Appends the UTF-8 form of a scalar value (no surrogates; <= U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace corbelwick
