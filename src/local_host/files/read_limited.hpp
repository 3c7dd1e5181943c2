#pragma once
// Reading a whole file beneath a root with a size limit, detecting a file that changes
// while it is read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// The bytes of the regular, singly-linked file `path` (workspace-relative) beneath
// `root`, at most `limit` of them. A file whose size or times differ between the status
// taken before and after the read fails with "FILE_CHANGED".
HostResult<std::string> read_file_limited(std::filesystem::path const& root, std::string_view path,
                                          std::size_t limit);
// The same beneath an already opened root directory. `after_read` runs between the read
// and the second status (tests change the file there).
HostResult<std::string> read_file_limited(int root_fd, std::string_view path, std::size_t limit,
                                          std::function<void()> const& after_read = {});

// Reads from `fd` until end of file or until `max_bytes` have been read; `size_hint` is
// the size the caller expects (from fstat), to allocate once.
HostResult<std::string> read_up_to(int fd, std::size_t max_bytes, std::size_t size_hint = 0);

}  // namespace corbelwick::local_host
