// The action table and the one routine that runs a row: resolve the scope, call the handler.

#include "local_host/actions/action_table.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "local_host/actions/command_actions.hpp"
#include "local_host/actions/file_actions.hpp"
#include "local_host/actions/grep_action.hpp"
#include "local_host/actions/payload_fields.hpp"
#include "local_host/actions/workspace_actions.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

HostResult<nlohmann::json> unsupported(ActionContext const&, ScopedCall const&) {
    return HostError(codes::UNSUPPORTED_ACTION, texts::kUnsupportedAction);
}

using enum Scope;
using enum Turn;
using enum CallEffect;
using enum StoredResult;
using enum ContentForm;

// Every action, once. Begin and close of a chunked read only open and drop an in-memory
// snapshot that a restart forgets anyway: read-only. "workspace.check" is the one call
// the service waits on before it sends work, so it does not queue behind that work.
constexpr Action kActions[] = {
    // name                  scope           journal                                  turn       handler
    {"workspace.ensure",     none,           {changes_state, kept},                   queued,    workspace_ensure},
    {"workspace.check",      none,           {read_only, kept},                       immediate, workspace_check},
    {"folder.list",          granted_folder, {read_only, until_deadline},             queued,    folder_list},
    {"folder.read",          granted_folder, {read_only, marker_only},                queued,    folder_read},
    {"command.cancel",       none,           {changes_state, kept},                   queued,    command_cancel},
    {"command.execute",      workspace,      {changes_state, until_deadline},         queued,    command_execute},
    {"file.read",            workspace_path, {read_only, until_deadline},             queued,    file_read},
    {"file.list",            workspace_path, {read_only, until_deadline},             queued,    file_list},
    {"file.write",           workspace_path, {changes_state, kept},                   queued,    file_write},
    {"file.replace",         workspace_path, {changes_state, kept},                   queued,    file_replace},
    {"file.mkdir",           workspace_path, {changes_state, kept},                   queued,    file_mkdir},
    {"file.grep",            workspace_path, {read_only, until_deadline},             queued,    file_grep},
    {"file.binary.begin",    workspace_path, {read_only, kept},                       queued,    file_binary_begin},
    {"file.binary.chunk",    workspace_path, {read_only, until_deadline, bytes_apart}, queued,   file_binary_chunk},
    {"file.binary.close",    workspace_path, {read_only, kept},                       queued,    file_binary_close},
};

// Every name not in the table: resolved like a file action, then refused.
constexpr Action kUnknownAction{"", workspace_path, kSafeJournalRule, queued, unsupported};

}  // namespace

Action const& find_action(std::string_view name) {
    auto found = std::find_if(std::begin(kActions), std::end(kActions),
                              [&](Action const& action) { return action.name == name; });
    return found != std::end(kActions) ? *found : kUnknownAction;
}

HostResult<nlohmann::json> perform(ActionContext const& context, Action const& action, Invocation const& call) {
    ScopedCall scoped{call};
    std::optional<GrantedDirectory> folder;
    std::optional<Workspace> resolved;
    switch (action.scope) {
    case none:
        break;
    case granted_folder:
        // Folder actions read a directory grant of the account; a conversation may not use them.
        if (!call.thread.empty())
            return HostError(codes::INVALID_CALL, texts::kDraftReadWithConversation);
        scoped.folder_id = TRY(required_text(call.payload, "folderId"));
        folder = TRY(context.grants.open(call.owner, scoped.folder_id));
        scoped.folder = &*folder;
        scoped.path = TRY(required_text(call.payload, "path"));
        break;
    case Scope::workspace:
    case workspace_path: {
        auto workspace_id = TRY(required_text(call.payload, "workspaceId"));
        resolved = TRY(context.workspaces.get({call.owner, call.thread, workspace_id}));
        scoped.workspace = &*resolved;
        if (action.scope == workspace_path)
            scoped.path = TRY(required_text(call.payload, "path"));
        break;
    }
    }
    return action.handler(context, scoped);
}

HostResult<nlohmann::json> perform(ActionContext const& context, Invocation const& call) {
    return perform(context, find_action(call.action), call);
}

}  // namespace corbelwick::local_host
