#pragma once
// LocalHost: the on-device engine, wired in one place. It owns the application data
// directory, the state database, the admission gate, the directory grants and workspace
// bindings, the chunked reads, the registry of running commands and searches, and the
// invocation journal, through which every call reaches its action (dispatch). The remote
// host link sees it as a Host (host.hpp).
//
// One per process, created by LocalHost::open and shared by reference count.
// Thread-safety: every public operation may be called from any thread. One mutex guards
// the database connection (StateStore); it is held for one journal step or one workspace
// operation, never while an action, a command or a search runs.

#include <filesystem>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "local_host/actions/action_context.hpp"
#include "local_host/actions/action_table.hpp"
#include "local_host/actions/binary_reads.hpp"
#include "local_host/actions/executions.hpp"
#include "local_host/admission.hpp"
#include "local_host/execution/execute_command.hpp"
#include "local_host/host.hpp"
#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"
#include "local_host/journal/journal.hpp"
#include "local_host/store/sqlite.hpp"
#include "local_host/store/state_store.hpp"
#include "local_host/workspace/data_directory.hpp"
#include "local_host/workspace/directory_grants.hpp"
#include "local_host/workspace/workspaces.hpp"

namespace corbelwick::local_host {

using Json = nlohmann::json;

// What a local host is opened with. Only the data directory has no default.
struct LocalHostOptions {
    std::filesystem::path data_dir;
    // The wall clock the journal's scrub compares deadlines with. Null: the system's.
    std::shared_ptr<Clock const> clock = nullptr;
    ScrubSchedule scrub = {};
};

class LocalHost final : public Host {
public:
    // Creates the data directory and its private layout, opens and migrates the state
    // database, and readies the invocation journal (InvocationJournal::initialize: calls
    // left running by an earlier process become "unknown"), so that the host takes calls
    // once it is returned. Every failure returns its HostError and keeps nothing open.
    static HostResult<std::shared_ptr<LocalHost>> open(LocalHostOptions options);
    static HostResult<std::shared_ptr<LocalHost>> open(std::filesystem::path const& data_dir) {
        return open(LocalHostOptions{.data_dir = data_dir});
    }

    LocalHost(LocalHost const&) = delete;
    LocalHost& operator=(LocalHost const&) = delete;

    // The application data directory and its layout.
    DataDirectory const& data_directory() const { return data_; }
    std::filesystem::path const& root() const { return data_.root(); }
    std::filesystem::path database_path() const { return data_.database_path(); }
    std::filesystem::path workspace_base() const override { return data_.workspace_base(); }
    // The admission gate of this host (a shared handle).
    Admission const& admission() const override { return admission_; }

    // Directory grants and the conversations' workspaces.
    DirectoryGrants& grants() { return grants_; }
    Workspaces& workspaces() { return workspaces_; }
    HostResult<Json> register_folder(std::string_view owner, std::filesystem::path const& path) override {
        return grants_.register_folder(owner, path);
    }

    // ---- Invocations -------------------------------------------------------------------

    // Runs an invocation at most once: refused when its ID was cancelled, else through the
    // journal with the rule of its action (action_table.hpp), which runs the action.
    // The caller holds an admission Lease until the result is delivered.
    // Blocking: call it on a blocking thread.
    HostResult<Answer> dispatch(Action const& action, Invocation const& call) override;
    // The same with the row of `call.action` (calls made in-process: tests, benchmarks).
    HostResult<Answer> dispatch(Invocation const& call) { return dispatch(find_action(call.action), call); }

    // Records `id` as cancelled and asks its running command or search to stop.
    void cancel_invocation(std::string_view id) override { (void)executions_.cancel(id); }
    // Whether `id` has been cancelled.
    bool is_cancelled(std::string_view id) const { return executions_.is_cancelled(id); }
    // Asks every running command and search to stop (the link went down).
    void stop_running_operations() override { executions_.cancel_all(); }
    // The registry behind the three above.
    Executions& executions() { return executions_; }

    // The journal itself (scrubs and tests).
    InvocationJournal& journal() { return journal_; }
    // What the actions work with, for running one without the journal (tests).
    ActionContext action_context() {
        return {workspaces_, grants_, binary_reads_, command_runtime_, executions_};
    }
    // The session table of the chunked reads (its clock is set here at wiring time).
    BinaryReads& binary_reads() { return binary_reads_; }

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

    // StateStore::with_database on the host's connection.
    template <class Work>
    auto with_database(Work&& work) -> std::invoke_result_t<Work, sqlite::Database&> {
        return store_.with_database(std::forward<Work>(work));
    }

private:
    LocalHost(DataDirectory data, sqlite::Database db, LocalHostOptions const& options);

    DataDirectory data_;
    Admission admission_;
    CommandRuntime command_runtime_ = default_command_runtime();
    StateStore store_;
    DirectoryGrants grants_{data_, store_};
    Workspaces workspaces_{data_, store_};
    BinaryReads binary_reads_;
    Executions executions_;
    InvocationJournal journal_;  // last: its worker stops first
};

}  // namespace corbelwick::local_host
