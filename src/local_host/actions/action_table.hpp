#pragma once
// The invocation actions, one row each in one table (action_table.cpp): the action's
// name, what a call of it works in (its scope), how the journal treats it, whether it
// waits its turn in the session, and its handler. Everything the local host does for a
// call is decided by its row; there is no other routing.
//
// A call's scope is resolved once, before its handler runs, in a fixed order: folder
// reads refuse a conversation, then "folderId" opens the grant, then "path" is read; a
// workspace action reads "workspaceId", resolves the conversation's workspace, then reads
// "path" where its scope has one. A name the table does not know resolves the workspace
// and "path" like a file action and is then answered "UNSUPPORTED_ACTION".

#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/actions/action_context.hpp"
#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"
#include "local_host/journal/journal_rule.hpp"
#include "local_host/workspace/workspace.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

enum class Scope {
    none,            // the handler reads what it needs from the payload
    granted_folder,  // a directory grant of the account ("folderId") and its "path"; never in a conversation
    workspace,       // the conversation's workspace ("workspaceId")
    workspace_path,  // the same, and "path" beneath it
};

// Whether a call waits for the calls of its session that came before it.
enum class Turn {
    queued,     // runs after them, one at a time (the session's dispatch gate)
    immediate,  // runs at once beside them: a quick check the service waits on
};

// A call with its scope resolved: what a handler works on. Views into the call and
// into objects that live for the handler's run.
struct ScopedCall {
    Invocation const& call;
    Workspace const* workspace = nullptr;     // Scope::workspace, Scope::workspace_path
    GrantedDirectory const* folder = nullptr;  // Scope::granted_folder
    std::string_view folder_id{};              // Scope::granted_folder
    std::string_view path{};                   // Scope::workspace_path, Scope::granted_folder

    nlohmann::json const& payload() const { return call.payload; }
    // The resolved workspace as the caller names it.
    WorkspaceRef workspace_ref() const { return {call.owner, call.thread, workspace->id}; }
};

using ActionHandler = HostResult<nlohmann::json> (*)(ActionContext const& context, ScopedCall const& call);

struct Action {
    std::string_view name;
    Scope scope;
    JournalRule journal;
    Turn turn;
    ActionHandler handler;
};

// The row of `name`, compared byte for byte. An unknown name gets a row of its own:
// scope workspace_path, kSafeJournalRule, queued, answered "UNSUPPORTED_ACTION".
Action const& find_action(std::string_view name);

// Resolves the call's scope and runs the handler of `action`. In the program only the
// journal runs it (LocalHost::dispatch), so that no action runs unjournaled; tests call
// it to check the actions alone. Blocking; takes the database lock itself where needed.
HostResult<nlohmann::json> perform(ActionContext const& context, Action const& action, Invocation const& call);
// The same with the row of `call.action`.
HostResult<nlohmann::json> perform(ActionContext const& context, Invocation const& call);

}  // namespace corbelwick::local_host
