#pragma once
// Private directories and directory identity.
//
// A directory is identified by the device and inode numbers of its own status, a final
// symbolic link not followed. Callers check the recorded pair before every use and never
// repair a difference. Once checked, a directory is used through an open descriptor
// (openat and friends) so that a link swapped in afterwards cannot redirect the work.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

struct DirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(DirectoryIdentity const&) const = default;
};

// The path's own status (a final link not followed) must say directory; otherwise
// "WORKSPACE_MISSING".
HostResult<void> require_real_directory(std::filesystem::path const& path);

// Creates the directory with mode 0700 (not recursive); an existing entry is kept as it
// is. Then require_real_directory.
HostResult<void> private_dir(std::filesystem::path const& path);

// require_real_directory, then the directory's identity.
HostResult<DirectoryIdentity> root_identity(std::filesystem::path const& path);

// Opens a directory for descriptor-relative use without following a final link:
// "WORKSPACE_MISSING" when it is missing, a link or not a directory.
HostResult<UniqueFd> open_directory(std::filesystem::path const& path);
// The same, relative to an open directory.
HostResult<UniqueFd> open_directory_at(int parent, char const* name);

// The identity of an open descriptor.
HostResult<DirectoryIdentity> identity_of(int fd);

// Proves that an open directory can be listed ("LOCAL_IO_ERROR" otherwise). Reads the
// first entries, so the descriptor's offset moves: rewind it before listing it again.
HostResult<void> list_once(int directory_fd);

}  // namespace corbelwick::local_host
