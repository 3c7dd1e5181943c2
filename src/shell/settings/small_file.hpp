#pragma once
// Reading the shell's own small files (settings, window geometry): a file that is
// missing, not a regular file (a FIFO or a device must neither hang the program nor be
// read), unreadable or larger than the limit counts as absent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace corbelwick::shell {

// Far above anything the shell writes; a larger file is not ours.
inline constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;

std::optional<std::string> read_small_regular_file(std::filesystem::path const& path,
                                                   std::size_t max_bytes = kMaxSmallFileBytes);

}  // namespace corbelwick::shell
