#include "local_host/files/path_components.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

std::vector<PathComponent> split_path(std::string_view path) {
    std::vector<PathComponent> out;
    std::size_t pos = 0;
    if (!path.empty() && path.front() == '/') {
        out.push_back({ComponentKind::root, {}});
        pos = 1;
    }
    bool first_piece = true;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view piece = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (piece.empty()) continue;
        if (piece == ".") {
            // Only a leading "./" of a relative path is kept; "a/./b" is "a/b".
            if (first_piece && out.empty()) out.push_back({ComponentKind::current, {}});
        } else if (piece == "..") {
            out.push_back({ComponentKind::parent, {}});
        } else {
            out.push_back({ComponentKind::normal, piece});
        }
        first_piece = false;
    }
    return out;
}

HostResult<std::vector<std::string_view>> safe_components(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return HostError(codes::INVALID_PATH, texts::kRelativePathRequired);
    std::vector<std::string_view> names;
    for (PathComponent const& c : split_path(path)) {
        if (c.kind != ComponentKind::normal)
            return HostError(codes::INVALID_PATH, texts::kAbsoluteOrParent);
        names.push_back(c.name);
    }
    if (names.empty()) return HostError(codes::INVALID_PATH, texts::kFilePathRequired);
    return names;
}

namespace {

// `lstat_of(relative)` / `stat_of(relative)` read a status below the root; 0 on success.
template <class Lstat, class Stat>
HostResult<std::filesystem::path> check_components(std::filesystem::path const& root, std::string_view relative,
                                                   bool must_exist, Lstat&& lstat_of, Stat&& stat_of) {
    std::filesystem::path joined = root;
    std::string below;  // the joined components, relative to the root
    bool holds_nul = false;
    for (PathComponent const& c : split_path(relative)) {
        switch (c.kind) {
        case ComponentKind::current:
            continue;
        case ComponentKind::root:
        case ComponentKind::parent:
            return HostError(codes::PATH_DENIED, texts::kWorkspaceRelativeExpected);
        case ComponentKind::normal:
            break;
        }
        // A name holding NUL names nothing that exists, and is never looked up: as a C
        // string it would silently name a shorter path. Later components are still checked.
        if (holds_nul || c.name.find('\0') != std::string_view::npos) {
            holds_nul = true;
            continue;
        }
        joined /= std::filesystem::path(std::string(c.name));
        if (!below.empty()) below += '/';
        below += c.name;
        struct stat status {};
        // A missing component is fine here (a write or mkdir target); only a link is refused.
        if (lstat_of(below, &status) == 0 && S_ISLNK(status.st_mode))
            return HostError(codes::PATH_DENIED, texts::kSymbolicLinks);
    }
    if (holds_nul) {
        if (must_exist) return HostError(codes::PATH_MISSING, texts::kPathMissing);
        // Such a path cannot be created either; refuse it before any caller uses it.
        return HostError(codes::INVALID_PATH, texts::kNulBytes);
    }
    struct stat status {};
    if (must_exist && stat_of(below.empty() ? std::string(".") : below, &status) != 0)
        return HostError(codes::PATH_MISSING, texts::kPathMissing);
    return joined;
}

}  // namespace

HostResult<std::filesystem::path> checked_path(std::filesystem::path const& root, std::string_view relative,
                                               bool must_exist) {
    auto full = [&](std::string const& below) { return below == "." ? root : root / below; };
    return check_components(
        root, relative, must_exist,
        [&](std::string const& below, struct stat* status) { return ::lstat(full(below).c_str(), status); },
        [&](std::string const& below, struct stat* status) { return ::stat(full(below).c_str(), status); });
}

HostResult<std::filesystem::path> checked_path(int root_fd, std::filesystem::path const& root,
                                               std::string_view relative, bool must_exist) {
    return check_components(
        root, relative, must_exist,
        [&](std::string const& below, struct stat* status) {
            return ::fstatat(root_fd, below.c_str(), status, AT_SYMLINK_NOFOLLOW);
        },
        [&](std::string const& below, struct stat* status) { return ::fstatat(root_fd, below.c_str(), status, 0); });
}

std::vector<std::string_view> normal_components(std::string_view relative) {
    std::vector<std::string_view> names;
    for (PathComponent const& c : split_path(relative))
        if (c.kind == ComponentKind::normal) names.push_back(c.name);
    return names;
}

}  // namespace corbelwick::local_host
