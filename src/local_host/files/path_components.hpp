#pragma once
// How a path text sent by the service is cut into components, and the checks that keep
// it beneath a root. These work on texts only; callers then open the result
// descriptor-relative (open_beneath.hpp), so a component swapped for a link after the
// check cannot redirect the open.

#include <filesystem>
#include <string_view>
#include <vector>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

enum class ComponentKind { root, current, parent, normal };

struct PathComponent {
    ComponentKind kind;
    std::string_view name;  // the bytes of a normal component; empty for the others
};

// Splits `path` at "/": a leading "/" gives a root component, empty pieces are dropped,
// "." is kept only as the first piece of a relative path, ".." is a parent component.
// The components borrow from `path`.
std::vector<PathComponent> split_path(std::string_view path);

// The normal components of a workspace-relative path, or "INVALID_PATH" for an empty
// text, a NUL byte, a backslash, or any root, "." or ".." component.
HostResult<std::vector<std::string_view>> safe_components(std::string_view path);

// `root` joined with the normal components of `relative` ("." pieces skipped). Refuses a
// root or parent component and any existing component that is a symbolic link
// ("PATH_DENIED"); with `must_exist`, the result must exist ("PATH_MISSING").
HostResult<std::filesystem::path> checked_path(std::filesystem::path const& root, std::string_view relative,
                                               bool must_exist);
// The same check with each component's status read relative to `root_fd` (the opened
// `root`), so the root's own ancestors are not looked up again.
HostResult<std::filesystem::path> checked_path(int root_fd, std::filesystem::path const& root,
                                               std::string_view relative, bool must_exist);

// The normal components of `relative` after checked_path accepted it: the walk that a
// descriptor-relative open of the same target takes.
std::vector<std::string_view> normal_components(std::string_view relative);

}  // namespace corbelwick::local_host
