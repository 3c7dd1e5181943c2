// The actions that bind and check workspaces.

#include "local_host/actions/workspace_actions.hpp"

#include "local_host/actions/payload_fields.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

HostResult<nlohmann::json> workspace_check(ActionContext const& context, ScopedCall const& call) {
    // "folderId" is not read here: only the current key names a grant for a check.
    TRY(context.workspaces.check(call.call.owner, call.call.thread, optional_text(call.payload(), "workspaceId"),
                                 optional_text(call.payload(), "directoryGrantId")));
    return nlohmann::json{{"ready", true}};
}

HostResult<nlohmann::json> workspace_ensure(ActionContext const& context, ScopedCall const& call) {
    auto const& payload = call.payload();
    auto const* folder_id = field(payload, "folderId");
    auto const* directory_grant_id = field(payload, "directoryGrantId");
    if (folder_id && directory_grant_id)
        return HostError(codes::INVALID_DIRECTORY_GRANT, texts::kSpecifyOneGrant);
    std::optional<std::string_view> grant_id;
    if (auto const* value = folder_id ? folder_id : directory_grant_id) {
        if (!value->is_string() || value->get_ref<std::string const&>().empty())
            return HostError(codes::INVALID_DIRECTORY_GRANT, texts::kGrantRequired);
        grant_id = value->get_ref<std::string const&>();
    }
    auto workspace = TRY(context.workspaces.ensure_bound(call.call.owner, call.call.thread,
                                                         optional_text(payload, "workspaceId"), grant_id));
    return workspace_json(workspace);
}

}  // namespace corbelwick::local_host
