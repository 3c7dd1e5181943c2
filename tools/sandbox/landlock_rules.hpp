#pragma once
// Filesystem, TCP and scope rules of the command, enforced by Landlock at whatever ABI
// the kernel speaks. Each ABI knows a subset of the rights below; the ruleset asks for
// exactly that subset, so an older kernel never refuses it, and the rest of the rules
// are held by the other walls (walls.hpp).

#include "outcome.hpp"
#include "sandbox_profile.hpp"

namespace corbelwick::sandbox {

// The kernel's Landlock ABI version; 0 when it has no Landlock (not built in, or off).
int landlock_abi();

// Restricts this process (and everything it executes) to the policy with what `abi`
// knows: files from ABI 1 (moving files between directories from 2, truncation from 3,
// device ioctls from 5), the proxy's TCP port from 4, signal and abstract-socket scoping
// from 6. Nothing to do when `abi` is 0. `in_view`: the process lives in its filesystem
// view (filesystem_view.hpp), whose directories may be listed.
Result<void> apply_landlock(SandboxPolicy const& policy, bool in_view, int abi);

}  // namespace corbelwick::sandbox
