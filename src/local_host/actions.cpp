// perform: the routing of invocation actions. The order of the rules matters:
// folder reads are refused with a conversation before anything else, the workspace
// actions and the cancel work without a workspace, and every other action first resolves
// the conversation's workspace and (except commands) requires "path".

#include "local_host/actions.hpp"
#include "local_host/actions_files.hpp"
#include "local_host/actions_search.hpp"

#include <algorithm>
#include <cstdint>

#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/local_host.hpp"
#include "local_host/payload_fields.hpp"

namespace corbelwick::local_host {

namespace {

// Folder actions read a directory grant of the account; a conversation may not use them.
HostResult<Json> route_folder_action(ActionCall const& call) {
    if (!call.thread.empty())
        return HostError(codes::INVALID_CALL, texts::kDraftReadWithConversation);
    auto folder_id = TRY(required_text(call.payload, "folderId"));
    auto grant = TRY(call.host.open_granted_directory(call.owner, folder_id));
    auto path = TRY(required_text(call.payload, "path"));
    if (call.action == action_names::kFolderList)
        return folder_list(call, folder_id, grant, path);
    return folder_read(call, folder_id, grant, path);
}

// Actions scoped to a resolved workspace, after its "path" was read.
HostResult<Json> route_workspace_action(ActionCall const& call, Workspace& workspace, std::string_view path) {
    if (auto done = route_file_action(call, workspace, path))
        return std::move(*done);
    if (call.action == action_names::kFileGrep)
        return file_grep(call);
    // Each family adds its branch above this line; every name left (unknown ones
    // included) is answered here.
    return unsupported_action();
}

constexpr std::size_t kMaxCommandBytes = 65'536;

// "command.execute": a workspace action that does not require "path". The stop flag is
// registered under the invocation ID for exactly as long as the command runs.
HostResult<Json> route_command_execute(ActionCall const& call, Workspace& workspace) {
    auto command = TRY(required_text(call.payload, "command"));
    if (command.size() > kMaxCommandBytes)
        return HostError(codes::COMMAND_TOO_LARGE, texts::kCommandTooLarge);
    auto cwd_text = optional_text(call.payload, "cwd").value_or(".");
    auto cwd = TRY(checked_path(workspace.root.get(), workspace.path, cwd_text, true));
    // The child enters the checked directory by descriptor, not by walking the path again.
    auto cwd_components = normal_components(cwd_text);
    auto cwd_dir = open_directory_chain(workspace.root.get(), cwd_components);
    if (!cwd_dir)
        return HostError::from_errno(cwd_dir.error().error_number);
    auto timeout_ms = std::clamp<std::uint64_t>(count(call.payload, "timeoutMs").value_or(30'000), 1, 120'000);
    auto max_output = std::clamp<std::uint64_t>(count(call.payload, "maxOutputChars").value_or(20'000), 1, 100'000);

    auto running = TRY(call.executions.register_command(std::string(call.id)));
    auto result = TRY(execute_command(call.host.command_runtime(), workspace.path, cwd, command, timeout_ms,
                                      static_cast<std::size_t>(max_output), running.flag(), cwd_dir->get()));
    return to_json(result);
}

}  // namespace

HostError unsupported_action() { return HostError(codes::UNSUPPORTED_ACTION, texts::kUnsupportedAction); }

HostResult<Json> perform(ActionCall const& call) {
    using namespace action_names;
    auto const action = call.action;

    if (action == kFolderList || action == kFolderRead)
        return route_folder_action(call);
    if (action == kWorkspaceCheck)
        return workspace_check(call);
    if (action == kCommandCancel)
        return command_cancel(call);
    if (action == kWorkspaceEnsure)
        return workspace_ensure(call);

    auto workspace_id = TRY(required_text(call.payload, "workspaceId"));
    auto workspace = TRY(call.host.get_workspace(call.workspace(workspace_id)));
    if (action == kCommandExecute)
        return route_command_execute(call, workspace);
    auto path = TRY(required_text(call.payload, "path"));
    return route_workspace_action(call, workspace, path);
}

}  // namespace corbelwick::local_host
