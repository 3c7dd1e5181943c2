#pragma once
// The command actions. Handlers of the action table (action_table.hpp).

#include <nlohmann/json.hpp>

#include "local_host/actions/action_table.hpp"

namespace corbelwick::local_host {

// "command.execute" in the resolved workspace; its stop flag is registered under the
// invocation ID for exactly as long as the command runs.
HostResult<nlohmann::json> command_execute(ActionContext const& context, ScopedCall const& call);
// "command.cancel": cancels the invocation named by "executionId".
HostResult<nlohmann::json> command_cancel(ActionContext const& context, ScopedCall const& call);

}  // namespace corbelwick::local_host
