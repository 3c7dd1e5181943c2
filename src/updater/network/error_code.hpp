#pragma once
// The code part of an updater error text: what stands before the first colon (the whole
// text when there is none). The failure classifier and the journal both read it.

#include <algorithm>
#include <string_view>

namespace corbelwick::updater {

inline constexpr std::size_t kMaxErrorCodeLength = 80;

inline std::string_view error_code_part(std::string_view error) { return error.substr(0, error.find(':')); }

// At most 80 characters, each one of A-Z, 0-9 and _ (the empty text passes; callers that
// need a code of at least one character check that themselves).
inline bool is_error_code_text(std::string_view text) {
    return text.size() <= kMaxErrorCodeLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
           });
}

}  // namespace corbelwick::updater
