#pragma once
// Which file contents the search reads as text, and fast byte scans over whole files.

#include <cstddef>
#include <optional>
#include <string_view>

namespace corbelwick::local_host {

// True when `bytes` is well-formed UTF-8 without a NUL byte. One pass; runs of ASCII
// are checked many bytes at a time, which is what source files mostly are.
bool is_searchable_text(std::string_view bytes);

// The number of line feeds in a searchable text, counted along with the check; nullopt
// when `bytes` is not searchable.
std::optional<std::size_t> searchable_text_line_feeds(std::string_view bytes);

// The number of line feeds in `bytes`.
std::size_t count_line_feeds(std::string_view bytes);

}  // namespace corbelwick::local_host
