#pragma once
// Trimming of values a person typed or pasted: Unicode White_Space, so a no-break space
// or an ideographic space around a value reads the same as plain blanks.

#include <cstdint>
#include <string_view>

namespace corbelwick::shell {

bool is_white_space(std::uint32_t code_point);
// Strips leading and trailing white space from valid UTF-8 (other bytes are kept).
std::string_view trim_white_space(std::string_view text);

}  // namespace corbelwick::shell
