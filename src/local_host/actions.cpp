// LocalHost::perform: the routing of invocation actions. The order of the rules matters:
// folder reads are refused with a conversation before anything else, the workspace
// actions and the cancel work without a workspace, and every other action first resolves
// the conversation's workspace and (except commands) requires "path".

#include "local_host/actions.hpp"
#include "local_host/actions_files.hpp"

#include "local_host/local_host.hpp"
#include "local_host/payload_fields.hpp"

namespace corbelwick::local_host {

namespace {

// Folder actions read a directory grant of the account; a conversation may not use them.
HostResult<Json> route_folder_action(ActionCall const& call) {
    if (!call.thread.empty())
        return HostError(codes::INVALID_CALL, "Draft folder reads cannot use a conversation.");
    auto folder_id = TRY(required_text(call.payload, "folderId"));
    auto grant_root = TRY(call.host.granted_directory(call.owner, folder_id));
    auto path = TRY(required_text(call.payload, "path"));
    if (call.action == action_names::kFolderList)
        return folder_list(call, folder_id, grant_root, path);
    return folder_read(call, folder_id, grant_root, path);
}

// Actions scoped to a resolved workspace, after its "path" was read.
HostResult<Json> route_workspace_action(ActionCall const& call, Workspace& workspace, std::string_view path) {
    if (auto done = route_file_action(call, workspace, path))
        return std::move(*done);
    // ---- Not built yet: "file.grep". Each family adds its branch above this line; every name
    // left (unknown ones included) is answered here. ----
    return unsupported_action();
}

// "command.execute": a workspace action that does not require "path".
HostResult<Json> route_command_execute(ActionCall const& call, Workspace& workspace) {
    (void)call;
    (void)workspace;
    // ---- Not built yet: "command.execute". ----
    return unsupported_action();
}

}  // namespace

HostError unsupported_action() { return HostError(codes::UNSUPPORTED_ACTION, "The local action is not implemented"); }

HostResult<Json> LocalHost::perform(Executions& executions, std::string_view id, std::string_view owner,
                                    std::string_view thread, std::string_view action, Json const& payload) {
    using namespace action_names;
    ActionCall const call{*this, executions, id, owner, thread, action, payload};

    if (action == kFolderList || action == kFolderRead)
        return route_folder_action(call);
    if (action == kWorkspaceCheck)
        return workspace_check(call);
    if (action == kCommandCancel)
        return command_cancel(call);
    if (action == kWorkspaceEnsure)
        return workspace_ensure(call);

    auto workspace_id = TRY(required_text(payload, "workspaceId"));
    auto workspace = TRY(get_workspace(owner, thread, workspace_id));
    if (action == kCommandExecute)
        return route_command_execute(call, workspace);
    auto path = TRY(required_text(payload, "path"));
    return route_workspace_action(call, workspace, path);
}

}  // namespace corbelwick::local_host
