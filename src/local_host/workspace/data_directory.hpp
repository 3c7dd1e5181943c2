#pragma once
// The application data directory and its private layout: the state database, the
// private task workspaces and the backups of replaced files. Nothing of the user's own
// directories may lie inside it (check_selected_directory).
//
// Thread-safety: immutable once created; backup_base() may create its directory from
// any thread.

#include <filesystem>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

class DataDirectory {
public:
    // Creates the directory and its private layout (0700) and returns it canonical.
    static HostResult<DataDirectory> create(std::filesystem::path const& data_dir);

    // The canonical application data directory.
    std::filesystem::path const& root() const { return root_; }
    // `root`/local-host/state.sqlite3.
    std::filesystem::path database_path() const;
    // `root`/task-workspaces; no file-system access.
    std::filesystem::path workspace_base() const;
    // `root`/local-host/backups, created 0700 when missing; must be a real directory.
    HostResult<std::filesystem::path> backup_base() const;

    // "DIRECTORY_DENIED" for the data directory, its ancestors and everything inside it.
    HostResult<void> check_selected_directory(std::filesystem::path const& path) const;

private:
    explicit DataDirectory(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

}  // namespace corbelwick::local_host
