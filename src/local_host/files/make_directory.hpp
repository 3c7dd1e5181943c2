#pragma once
// Creating a directory (and its missing parents) beneath a root, one mkdirat + openat per
// component, so that a component swapped for a link cannot make it create outside.

#include <filesystem>
#include <string_view>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Makes `path` (workspace-relative, checked with checked_path) a directory beneath `root`,
// creating missing components with mode 0777 (the umask applies). An existing directory
// is fine; a target that is not a directory fails with "NOT_A_DIRECTORY".
HostResult<void> make_directory_beneath(std::filesystem::path const& root, std::string_view path);
// The same beneath the opened root `root_fd` (which is `root`).
HostResult<void> make_directory_beneath(int root_fd, std::filesystem::path const& root, std::string_view path);

}  // namespace corbelwick::local_host
