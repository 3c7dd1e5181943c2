#pragma once
// LocalHost: the on-device engine. It owns the application data directory, the state
// database, the admission gate, directory grants and workspace bindings, and the invocation
// journal (journal.hpp), the only way into the action dispatcher (actions.hpp).
//
// One per process, created by LocalHost::open and shared by reference count.
// Thread-safety: every public operation may be called from any thread. One mutex guards
// the database connection; it is held for one journal step or one workspace operation,
// never while an action, a command or a search runs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_host/admission.hpp"
#include "local_host/binary_reads.hpp"
#include "local_host/execution/execute_command.hpp"
#include "local_host/executions.hpp"
#include "local_host/host_error.hpp"
#include "local_host/journal.hpp"
#include "local_host/sqlite.hpp"
#include "local_host/workspace.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

using Json = nlohmann::json;

class LocalHost {
public:
    // Creates the data directory and its private layout, opens and migrates the state
    // database. Every failure returns its HostError and keeps nothing open.
    static HostResult<std::shared_ptr<LocalHost>> open(std::filesystem::path const& data_dir);

    LocalHost(LocalHost const&) = delete;
    LocalHost& operator=(LocalHost const&) = delete;

    // The canonical application data directory.
    std::filesystem::path const& root() const { return root_; }
    // `root`/local-host/state.sqlite3.
    std::filesystem::path database_path() const;
    // The admission gate of this host (a shared handle).
    Admission const& admission() const { return admission_; }

    // ---- Directory grants and workspaces -------------------------------------------

    // `root`/task-workspaces; no file-system access.
    std::filesystem::path workspace_base() const;
    // `root`/local-host/backups, created 0700 when missing; must be a real directory.
    HostResult<std::filesystem::path> backup_base() const;

    // "DIRECTORY_DENIED" for the data directory, its ancestors and everything inside it.
    HostResult<void> check_selected_directory(std::filesystem::path const& path) const;
    // Records a new grant of `path` (a real directory, not a link) for `owner`.
    HostResult<DirectoryGrant> grant_directory(std::string_view owner, std::filesystem::path const& path);
    // grant_directory, answered as {"id", "name", "path"}.
    HostResult<Json> register_folder(std::string_view owner, std::filesystem::path const& path);
    // The canonical path of a grant of `owner`, its identity checked.
    HostResult<std::filesystem::path> granted_directory(std::string_view owner, std::string_view grant_id);
    // The same grant, opened and checked, for working beneath it descriptor-relative.
    HostResult<GrantedDirectory> open_granted_directory(std::string_view owner, std::string_view grant_id);

    // The ready workspace `ref` names, its root checked and opened.
    HostResult<Workspace> get_workspace(WorkspaceRef ref);
    // Checks, without changing anything, that the conversation's binding (or the one it
    // would get) is usable.
    HostResult<void> check_workspace(std::string_view owner, std::string_view thread,
                                     std::optional<std::string_view> workspace_id,
                                     std::optional<std::string_view> grant_id);
    // Confirms the conversation's binding, or creates it: a granted directory when
    // `grant_id` is given, else a private workspace under task-workspaces.
    HostResult<Workspace> ensure_bound_workspace(std::string_view owner, std::string_view thread,
                                                 std::optional<std::string_view> workspace_id,
                                                 std::optional<std::string_view> grant_id);

    // ---- Invocation journal ---------------------------------------------------------

    // The journal's start-up step (InvocationJournal::initialize): called once, before
    // any invocation arrives.
    HostResult<void> initialize_invocation_journal() { return journal_.initialize(); }

    // Runs an admitted invocation at most once through the journal
    // (InvocationJournal::dispatch), which alone calls the action dispatcher.
    // `deadline_ms`: the call's deadline in Unix milliseconds.
    // Blocking: call it on a blocking thread.
    HostResult<Json> dispatch_admitted(Lease const& lease, Executions& executions, std::string_view id,
                                       std::string_view owner, std::string_view thread, std::string_view action,
                                       Json payload, std::uint64_t deadline_ms) {
        return journal_.dispatch(lease, executions, id, owner, thread, action, std::move(payload), deadline_ms);
    }

    // The journal itself: its clock and scrub schedule are set here at wiring time.
    InvocationJournal& journal() { return journal_; }

    // ---- Workspace files (local_host_files.cpp) -----------------------------------------

    // The bytes of a regular, singly-linked workspace file, at most `limit` of them;
    // "FILE_CHANGED" when it changes while read.
    HostResult<std::string> read_bytes_limited(WorkspaceRef ref, std::string_view path, std::size_t limit);
    // Creates or replaces a workspace file ({"backupId", "bytes"}); an existing file only
    // when `expected` equals its bytes, after a backup under backup_base().
    HostResult<Json> write_bytes(WorkspaceRef ref, std::string_view path, std::string_view content,
                                 std::optional<std::string_view> expected);
    // Chunked binary reads (binary_reads.hpp).
    HostResult<Json> begin_binary_read(WorkspaceRef ref, std::string_view path);
    HostResult<Json> read_binary_chunk(WorkspaceRef ref, std::string_view path, std::string_view transfer_id,
                                       std::uint64_t offset);
    HostResult<Json> close_binary_read(WorkspaceRef ref, std::string_view transfer_id);
    // The session table of the chunked reads (its clock is set here at wiring time).
    BinaryReads& binary_reads() { return binary_reads_; }
    // Searches the listed workspace files for `pattern` (search/grep_files.hpp); `stop`
    // is read before each file (actions_search.cpp).
    HostResult<Json> grep_files(WorkspaceRef ref, std::vector<std::string> paths, std::string_view pattern,
                                bool ignore_case,
                                bool first_per_file, bool literal, StopFlag const& stop);

    // ---- Sandboxed commands ------------------------------------------------------------

    // How commands run: the sandbox launcher (beside this executable unless replaced) and
    // the registry of running process groups. Replace it only before any command runs.
    CommandRuntime const& command_runtime() const { return command_runtime_; }
    void set_command_runtime(CommandRuntime runtime) { command_runtime_ = std::move(runtime); }
    // Kills the process group of every running command and refuses new ones (quitting).
    void end_running_commands() const {
        if (command_runtime_.groups)
            command_runtime_.groups->end_all();
    }

    // ---- Database access --------------------------------------------------------------

    // Runs `work(db)` under the database mutex and returns what it returns. Keep `work`
    // to one journal step or one workspace operation: never run an action, a command or
    // a search inside it, and call no other LocalHost operation from it (the mutex is not
    // recursive). Where the transfer mutex is needed too, take that one first.
    template <class Work>
    auto with_database(Work&& work) -> std::invoke_result_t<Work, sqlite::Database&> {
        std::lock_guard lock(db_mutex_);
        return std::forward<Work>(work)(db_);
    }

private:
    LocalHost(std::filesystem::path root, sqlite::Database db);

    // The workspace operations with the database lock already held.
    HostResult<Workspace> get_workspace_locked(sqlite::Database& db, WorkspaceRef ref);
    HostResult<Workspace> ensure_locked(sqlite::Database& db, std::string_view owner, std::string_view thread,
                                        std::optional<std::string_view> workspace_id,
                                        std::optional<std::string_view> grant_id);
    HostResult<Workspace> ensure_private_locked(sqlite::Database& db, WorkspaceRef ref);

    std::filesystem::path root_;
    Admission admission_;
    CommandRuntime command_runtime_ = default_command_runtime();
    std::mutex db_mutex_;
    sqlite::Database db_;
    BinaryReads binary_reads_;
    InvocationJournal journal_{*this};
};

}  // namespace corbelwick::local_host
