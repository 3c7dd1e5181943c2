#pragma once
// Workspace bindings: each conversation is bound to one workspace, either a granted
// directory or a private one under task-workspaces, and every use checks the workspace's
// root against its recorded identity.
//
// Thread-safety: every operation may be called from any thread; each takes the database
// mutex for its own steps only, never while a file of the workspace is read or written.

#include <optional>
#include <string_view>

#include "local_host/host_error.hpp"
#include "local_host/store/sqlite.hpp"
#include "local_host/store/state_store.hpp"
#include "local_host/workspace/data_directory.hpp"
#include "local_host/workspace/workspace.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

class Workspaces {
public:
    // Both outlive the workspaces.
    Workspaces(DataDirectory const& data, StateStore& store) : data_(data), store_(store) {}

    // The ready workspace `ref` names, its root checked and opened.
    HostResult<Workspace> get(WorkspaceRef ref);
    // Checks, without changing anything, that the conversation's binding (or the one it
    // would get) is usable.
    HostResult<void> check(std::string_view owner, std::string_view thread,
                           std::optional<std::string_view> workspace_id, std::optional<std::string_view> grant_id);
    // Confirms the conversation's binding, or creates it: a granted directory when
    // `grant_id` is given, else a private workspace under task-workspaces.
    HostResult<Workspace> ensure_bound(std::string_view owner, std::string_view thread,
                                       std::optional<std::string_view> workspace_id,
                                       std::optional<std::string_view> grant_id);

    // `root`/local-host/backups (DataDirectory::backup_base), for the backups of replaced files.
    HostResult<std::filesystem::path> backup_base() const { return data_.backup_base(); }

private:
    // The operations with the database lock already held.
    HostResult<Workspace> get_locked(sqlite::Database& db, WorkspaceRef ref);
    HostResult<Workspace> ensure_locked(sqlite::Database& db, std::string_view owner, std::string_view thread,
                                        std::optional<std::string_view> workspace_id,
                                        std::optional<std::string_view> grant_id);
    HostResult<Workspace> ensure_private_locked(sqlite::Database& db, WorkspaceRef ref);

    DataDirectory const& data_;
    StateStore& store_;
};

}  // namespace corbelwick::local_host
