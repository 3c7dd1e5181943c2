// The actions that bind and check workspaces, and the cancel of a running command.

#include "local_host/actions.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/local_host.hpp"
#include "local_host/payload_fields.hpp"

namespace corbelwick::local_host {

HostResult<nlohmann::json> workspace_check(ActionCall const& call) {
    // "folderId" is not read here: only the current key names a grant for a check.
    TRY(call.host.check_workspace(call.owner, call.thread, optional_text(call.payload, "workspaceId"),
                                  optional_text(call.payload, "directoryGrantId")));
    return nlohmann::json{{"ready", true}};
}

HostResult<nlohmann::json> command_cancel(ActionCall const& call) {
    auto execution_id = TRY(required_text(call.payload, "executionId"));
    // Whether a running operation was signalled is not the caller's business: the
    // command's own call reports that it was cancelled.
    (void)call.executions.cancel(execution_id);
    return nlohmann::json{{"confirmed", false}};
}

HostResult<nlohmann::json> workspace_ensure(ActionCall const& call) {
    auto const* folder_id = field(call.payload, "folderId");
    auto const* directory_grant_id = field(call.payload, "directoryGrantId");
    if (folder_id && directory_grant_id)
        return HostError(codes::INVALID_DIRECTORY_GRANT, texts::kSpecifyOneGrant);
    std::optional<std::string_view> grant_id;
    if (auto const* value = folder_id ? folder_id : directory_grant_id) {
        if (!value->is_string() || value->get_ref<std::string const&>().empty())
            return HostError(codes::INVALID_DIRECTORY_GRANT, texts::kGrantRequired);
        grant_id = value->get_ref<std::string const&>();
    }
    auto workspace = TRY(call.host.ensure_bound_workspace(call.owner, call.thread,
                                                          optional_text(call.payload, "workspaceId"), grant_id));
    return workspace_json(workspace);
}

}  // namespace corbelwick::local_host
