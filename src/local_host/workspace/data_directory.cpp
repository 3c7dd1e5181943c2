#include "local_host/workspace/data_directory.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "local_host/host_texts.hpp"
#include "local_host/workspace/directories.hpp"

namespace corbelwick::local_host {

namespace {
constexpr char kLocalHostDir[] = "local-host";
constexpr char kTaskWorkspacesDir[] = "task-workspaces";
constexpr char kDatabaseFile[] = "state.sqlite3";
constexpr char kBackupsDir[] = "backups";

// The components that name something: a trailing separator adds an empty one, and a "."
// past the first changes nothing ("/data/./x" is "/data/x", so it cannot slip past the
// comparison below).
std::vector<std::filesystem::path> components(std::filesystem::path const& path) {
    std::vector<std::filesystem::path> parts;
    for (auto const& part : path)
        if (!part.empty() && !(part == "." && !parts.empty()))
            parts.push_back(part);
    return parts;
}

// True when `path` begins with every component of `prefix` (so "/data-old" does not
// begin with "/data").
bool starts_with_components(std::filesystem::path const& path, std::filesystem::path const& prefix) {
    auto const whole = components(path);
    auto const front = components(prefix);
    return front.size() <= whole.size() && std::equal(front.begin(), front.end(), whole.begin());
}
}  // namespace

HostResult<DataDirectory> DataDirectory::create(std::filesystem::path const& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return HostError::from_error_code(error);
    auto root = std::filesystem::canonical(data_dir, error);
    if (error)
        return HostError::from_error_code(error);
    TRY(private_dir(root / kLocalHostDir));
    TRY(private_dir(root / kTaskWorkspacesDir));
    return DataDirectory(std::move(root));
}

std::filesystem::path DataDirectory::database_path() const { return root_ / kLocalHostDir / kDatabaseFile; }

std::filesystem::path DataDirectory::workspace_base() const { return root_ / kTaskWorkspacesDir; }

HostResult<std::filesystem::path> DataDirectory::backup_base() const {
    auto path = root_ / kLocalHostDir / kBackupsDir;
    TRY(private_dir(path));
    return path;
}

HostResult<void> DataDirectory::check_selected_directory(std::filesystem::path const& path) const {
    if (starts_with_components(root_, path) || starts_with_components(path, root_))
        return HostError(codes::DIRECTORY_DENIED, texts::kDirectoryDenied);
    return {};
}

}  // namespace corbelwick::local_host
