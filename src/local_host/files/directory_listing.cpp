#include "local_host/files/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "common/utf8.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

HostError too_many_entries() {
    return HostError(codes::DIRECTORY_TOO_LARGE, texts::kDirectoryTooLarge);
}

// Owns a directory stream (and with it the descriptor it was opened from).
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

HostResult<DirStream> open_stream(UniqueFd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return last_os_error();  // `fd` closes itself
    fd.release();
    return DirStream(dir);
}

// Calls `visit(name, status)` for each entry but "." and "..", in the order the system
// returns them. The visitor returns an error to stop the walk.
template <class Visit>
HostResult<bool> for_each_entry(DIR* dir, Visit&& visit) {
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return last_os_error();
            return true;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return last_os_error();
        bool is_dir = S_ISDIR(status.st_mode);
        // Links, devices, pipes, sockets and hard-linked files are never listed.
        if (!is_dir && !(S_ISREG(status.st_mode) && status.st_nlink < 2)) continue;
        TRY(visit(name, is_dir, static_cast<std::uint64_t>(status.st_size)));
    }
}

std::string join_components(std::vector<std::string> const& components) {
    std::string out;
    for (std::string const& c : components) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

}  // namespace

HostResult<std::vector<ListingEntry>> list_granted_directory(std::filesystem::path const& grant_root,
                                                             std::string_view relative) {
    UniqueFd root_fd = TRY(open_root_directory(grant_root));
    return list_granted_directory(root_fd.get(), grant_root, relative);
}

HostResult<std::vector<ListingEntry>> list_granted_directory(int root_fd, std::filesystem::path const& grant_root,
                                                             std::string_view relative) {
    std::vector<std::string_view> components;
    for (PathComponent const& c : split_path(relative)) {
        if (c.kind == ComponentKind::current) continue;
        if (c.kind != ComponentKind::normal)
            return HostError(codes::PATH_DENIED, texts::kOutsideSelectedDirectory);
        components.push_back(c.name);
    }
    std::filesystem::path base = grant_root;
    for (std::string_view c : components) base /= std::string(c);
    if (components.empty()) components.push_back(".");

    UniqueFd fd = TRY(open_file_beneath(root_fd, components, O_DIRECTORY));
    DirStream dir = TRY(open_stream(std::move(fd)));
    std::vector<ListingEntry> entries;
    TRY(for_each_entry(dir.get(), [&](std::string_view name, bool is_dir, std::uint64_t size) -> HostResult<bool> {
        if (entries.size() >= kMaxListingEntries) return too_many_entries();
        std::string path = (base / std::string(name)).string();
        if (!is_valid_utf8(path)) return HostError(codes::INVALID_PATH, texts::kNonUtf8Path);
        entries.push_back({std::move(path), is_dir, size});
        return true;
    }));
    return entries;
}

HostResult<std::vector<ListingEntry>> list_workspace_path(std::filesystem::path const& root, std::string_view path,
                                                          bool recursive) {
    UniqueFd root_fd = TRY(open_root_directory(root));
    return list_workspace_path(root_fd.get(), root, path, recursive);
}

HostResult<std::vector<ListingEntry>> list_workspace_path(int root_fd, std::filesystem::path const& root,
                                                          std::string_view path, bool recursive) {
    TRY(checked_path(root_fd, root, path, true));
    std::vector<std::string> start;
    for (std::string_view c : normal_components(path)) start.emplace_back(c);

    // The target's own status, without following a link and without needing read access.
    struct stat status {};
    if (start.empty()) {
        if (::fstat(root_fd, &status) != 0) return last_os_error();
    } else {
        std::vector<std::string_view> parents(start.begin(), start.end() - 1);
        auto parent = open_directory_chain(root_fd, parents);
        if (!parent) return HostError::from_errno(parent.error().error_number);
        if (::fstatat(parent->get(), start.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return last_os_error();
    }
    if (S_ISREG(status.st_mode)) {
        if (status.st_nlink >= 2)
            return HostError(codes::HARDLINK_NOT_ALLOWED, texts::kHardLinkNotSearched);
        return std::vector<ListingEntry>{{std::string(path), false, static_cast<std::uint64_t>(status.st_size)}};
    }

    std::vector<ListingEntry> entries;
    std::vector<std::vector<std::string>> stack{start};
    while (!stack.empty()) {
        std::vector<std::string> components = std::move(stack.back());
        stack.pop_back();
        std::string relative = join_components(components);
        if (!is_valid_utf8(relative)) return HostError(codes::INVALID_PATH, texts::kNonUtf8Path);
        std::vector<std::string_view> names(components.begin(), components.end());
        // Reopened from the root without following links: a subdirectory swapped for a
        // link since it was listed is refused, never entered.
        auto opened = open_directory_chain(root_fd, names);
        if (!opened) {
            // A directory removed or swapped for a link meanwhile fails as the path check
            // names it; anything else with the system's error.
            TRY(checked_path(root_fd, root, relative, true));
            return HostError::from_errno(opened.error().error_number);
        }
        DirStream dir = TRY(open_stream(std::move(opened.value())));
        TRY(for_each_entry(dir.get(), [&](std::string_view name, bool is_dir, std::uint64_t size) -> HostResult<bool> {
            if (entries.size() >= kMaxListingEntries) return too_many_entries();
            if (is_dir && recursive) {
                stack.push_back(components);
                stack.back().emplace_back(name);
            }
            std::string entry_path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
            entries.push_back({to_valid_utf8(entry_path), is_dir, size});
            return true;
        }));
    }
    return entries;
}

}  // namespace corbelwick::local_host
