#pragma once
// Filesystem, TCP and scope rules of the command, enforced by Landlock. The kernel must
// speak Landlock ABI 6 or newer (TCP rules and signal/abstract-socket scoping); with an
// older kernel the launcher refuses to run rather than run a command half-confined.

#include <optional>
#include <string>

#include "sandbox_profile.hpp"

namespace corbelwick::sandbox {

inline constexpr int kMinimumLandlockAbi = 6;

// The kernel's Landlock ABI version, or a negative number when Landlock is unavailable.
int landlock_abi();

// Nothing when `abi` is new enough for the rules below, else why the launcher refuses.
std::optional<std::string> check_landlock_abi(int abi);

// Restricts this process (and everything it executes) to the policy. `in_view`: the
// process lives in its filesystem view (filesystem_view.hpp), whose directories may be
// listed.
std::optional<std::string> apply_landlock(SandboxPolicy const& policy, bool in_view);

}  // namespace corbelwick::sandbox
