#pragma once
// Descriptor-relative opening beneath a root: one openat per component, never following
// a symbolic link, so that a directory renamed or swapped for a link while a path is
// resolved cannot lead outside the root.

#include <filesystem>
#include <span>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Opens `root` itself as a directory (no link followed); "LOCAL_IO_ERROR" on failure.
HostResult<UniqueFd> open_root_directory(std::filesystem::path const& root);

// Opens the last of `components` read-only beneath `root`. Intermediate components must
// be real directories; `extra_flags` are added to the last open (O_DIRECTORY, ...).
// "INVALID_PATH" for no component or a NUL byte; "FILE_ACCESS_DENIED" with the system's
// text when an openat fails (missing, a link, not a directory, no permission).
HostResult<UniqueFd> open_file_beneath(std::filesystem::path const& root,
                                       std::span<std::string_view const> components, int extra_flags);
// The same beneath an already opened root directory (not closed here).
HostResult<UniqueFd> open_file_beneath(int root_fd, std::span<std::string_view const> components, int extra_flags);

// Opens the directory reached by `components` beneath an open directory (none: `dir`
// itself, reopened). Links and non-directories on the way fail with the system's error.
// The error number is returned so callers can map it to their own codes.
struct OpenFailure {
    int error_number;
    std::size_t component;  // index of the component that failed
};
Result<UniqueFd, OpenFailure> open_directory_chain(int dir, std::span<std::string_view const> components);

// "Message (os error N)", the form every system error takes in a HostError.
std::string os_error_text(int error_number);

}  // namespace corbelwick::local_host
