#pragma once
// The actions that bind and check a conversation's workspace. Handlers of the action
// table (action_table.hpp).

#include <nlohmann/json.hpp>

#include "local_host/actions/action_table.hpp"

namespace corbelwick::local_host {

// "workspace.ensure", "workspace.check": no scope; they read the payload themselves.
HostResult<nlohmann::json> workspace_ensure(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> workspace_check(ActionContext const& context, ScopedCall const& call);

}  // namespace corbelwick::local_host
