#pragma once
// The excerpt of a matching line that a search result shows: some context before the
// match, bounded in characters (Unicode scalar values, not bytes).

#include <cstddef>
#include <string_view>

namespace corbelwick::local_host {

// The part of `line` (valid UTF-8) that starts `lead` characters before the character
// holding byte `match` (or at the start of the line) and runs at most `length`
// characters, not past the end of the line. A `match` inside a multi-byte character
// (an empty match of an assertion can land there) counts as that character's start.
std::string_view excerpt_of(std::string_view line, std::size_t match, std::size_t lead, std::size_t length);

}  // namespace corbelwick::local_host
