#pragma once
// Directory listings beneath a root, read through descriptors (fdopendir + fstatat) so
// that a directory swapped for a link after it was checked is never entered.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// One listed entry: a directory or a regular file with a single link. `size` comes from
// the entry's own status (links not followed).
struct ListingEntry {
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;

    bool operator==(ListingEntry const&) const = default;
};

// At most this many entries are taken in one listing; one more fails the listing.
inline constexpr std::size_t kMaxListingEntries = 500;

// Lists the directory `relative` beneath the grant root `grant_root` (the empty text or
// "." lists the root). Entry paths are absolute: the grant root, the relative path's
// components and the entry's name.
HostResult<std::vector<ListingEntry>> list_granted_directory(std::filesystem::path const& grant_root,
                                                             std::string_view relative);
// The same beneath the opened grant root `root_fd` (which is `grant_root`).
HostResult<std::vector<ListingEntry>> list_granted_directory(int root_fd, std::filesystem::path const& grant_root,
                                                             std::string_view relative);

// Lists `path` (workspace-relative) beneath the workspace root `root`: a regular file
// gives one entry carrying `path` exactly as sent; a directory gives its entries (and,
// with `recursive`, those of its subdirectories), each with its root-relative path.
HostResult<std::vector<ListingEntry>> list_workspace_path(std::filesystem::path const& root, std::string_view path,
                                                          bool recursive);
// The same beneath the opened root `root_fd` (which is `root`).
HostResult<std::vector<ListingEntry>> list_workspace_path(int root_fd, std::filesystem::path const& root,
                                                          std::string_view path, bool recursive);

}  // namespace corbelwick::local_host
