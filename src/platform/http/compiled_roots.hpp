#pragma once
// The publicly trusted root certificates compiled into the program (Debian's
// ca-certificates bundle at build time). The program's own HTTPS requests trust these
// and nothing else: not the machine's trust settings, not a variable or flag.

#include <cstddef>
#include <string_view>

namespace corbelwick::platform::http {

// Concatenated PEM certificate blocks.
std::string_view compiled_in_roots();
// How many certificates the bundle holds.
std::size_t compiled_in_root_count();

}  // namespace corbelwick::platform::http
