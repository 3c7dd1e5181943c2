#pragma once
// The publicly trusted root certificates compiled into the program (Debian's
// ca-certificates bundle at build time). The program's own HTTPS requests trust these
// and nothing else: not the machine's trust settings, not a variable or flag.
//
// A test build may add roots of its own at configure time (the CMake cache variable
// CORBELWICK_TEST_ROOTS, a PEM file; empty by default): they are part of the compiled-in
// set and are also trusted by the device socket and the web views. Nothing at run time
// can add one.

#include <cstddef>
#include <string_view>

namespace corbelwick::platform::http {

// Concatenated PEM certificate blocks.
std::string_view compiled_in_roots();
// How many certificates the bundle holds.
std::size_t compiled_in_root_count();
// The roots the build added (CORBELWICK_TEST_ROOTS), PEM; empty for a normal build.
std::string_view extra_trusted_roots();

}  // namespace corbelwick::platform::http
