#pragma once
// The owner marker of a private workspace: task-workspaces/ID/owner.json holds
// ["owner","thread","id"], written before the workspace's files directory exists, so a
// directory left by an interrupted allocation is adopted only by the binding it was made
// for, and never one made by anything else.

#include <string>

#include "local_host/host_error.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {

// The marker's exact bytes: compact JSON, no final newline.
std::string owner_marker(WorkspaceRef ref);

// Marks the workspace directory `dir` (opened) as `ref`'s. A directory that `existed`
// before this allocation must already carry a marker, and every existing marker must be
// a regular file with exactly these bytes; otherwise "WORKSPACE_OWNERSHIP_MISMATCH".
HostResult<void> mark_owner(int dir, WorkspaceRef ref, bool existed);

}  // namespace corbelwick::local_host
