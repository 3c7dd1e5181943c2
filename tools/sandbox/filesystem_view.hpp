#pragma once
// The command's filesystem: a mount namespace of its own with a fresh /proc, which shows
// only the processes of the command's PID namespace.

#include <optional>
#include <string>

#include "sandbox_profile.hpp"

namespace corbelwick::sandbox {

// Called by the shell's process inside its PID namespace, before it drops its
// privileges. Nothing when the view is in place; otherwise why not, with everything as
// it was (the command then sees the machine's mounts, and Landlock alone confines it).
std::optional<std::string> enter_filesystem_view(SandboxPolicy const& policy);

}  // namespace corbelwick::sandbox
