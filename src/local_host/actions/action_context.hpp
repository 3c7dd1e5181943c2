#pragma once
// What the actions work with, handed to each handler (action_table.hpp). The actions
// reach the local host's state only through it; LocalHost owns every part.

#include "local_host/actions/binary_reads.hpp"
#include "local_host/actions/executions.hpp"
#include "local_host/execution/execute_command.hpp"
#include "local_host/workspace/directory_grants.hpp"
#include "local_host/workspace/workspaces.hpp"

namespace corbelwick::local_host {

struct ActionContext {
    Workspaces& workspaces;
    DirectoryGrants& grants;
    BinaryReads& binary_reads;
    // How commands run; replaced only before any command runs.
    CommandRuntime const& command_runtime;
    // The stop flags of the running commands and searches, and the cancelled IDs.
    Executions& executions;
};

}  // namespace corbelwick::local_host
