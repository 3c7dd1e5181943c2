#pragma once
// UTF-8 checks for path texts: paths are bytes, but listings and results are JSON text.

#include <string>
#include <string_view>

namespace corbelwick::local_host {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace corbelwick::local_host
