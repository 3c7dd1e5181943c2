#pragma once
// The invocation actions, one family per file (actions_workspace.cpp, ...). `perform`
// routes each action name to one function here; a family adds its functions below and
// one branch each in actions.cpp.

#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/executions.hpp"
#include "local_host/host_error.hpp"
#include "local_host/workspace.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

class LocalHost;

// One journaled call, as perform received it.
struct ActionCall {
    LocalHost& host;
    Executions& executions;
    std::string_view id;
    std::string_view owner;
    std::string_view thread;
    std::string_view action;
    nlohmann::json const& payload;

    // The caller's workspace of this ID.
    WorkspaceRef workspace(std::string_view workspace_id) const { return {owner, thread, workspace_id}; }
};

namespace action_names {
inline constexpr std::string_view kWorkspaceEnsure = "workspace.ensure";
inline constexpr std::string_view kWorkspaceCheck = "workspace.check";
inline constexpr std::string_view kCommandCancel = "command.cancel";
inline constexpr std::string_view kCommandExecute = "command.execute";
inline constexpr std::string_view kFolderList = "folder.list";
inline constexpr std::string_view kFolderRead = "folder.read";
}  // namespace action_names

// The action dispatcher: reads the payload, resolves the grant or workspace, runs the
// action and shapes its result. In the program only the invocation journal calls it
// (journal.hpp), so that no action runs unjournaled; tests call it to check the routing
// alone. Blocking; takes the database lock itself where it needs it.
HostResult<nlohmann::json> perform(ActionCall const& call);

// "UNSUPPORTED_ACTION" "The local action is not implemented".
HostError unsupported_action();

// actions_workspace.cpp
HostResult<nlohmann::json> workspace_ensure(ActionCall const& call);
HostResult<nlohmann::json> workspace_check(ActionCall const& call);
HostResult<nlohmann::json> command_cancel(ActionCall const& call);

}  // namespace corbelwick::local_host
