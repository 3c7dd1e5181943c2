#pragma once
// The command's filesystem: a view of its own, in a mount namespace of its own. Its root
// is a fresh, read-only directory tree that holds exactly the paths of the allow-list
// (allow_list.hpp), bound read-only from the machine (the few devices as devices), a
// fresh /proc of the command's PID namespace, and the workspace, read-write, at its own
// path. Everything else of the machine is absent (ENOENT) rather than forbidden (EACCES),
// which is what tools expect of an optional file they do not find; there is no /tmp
// (TMPDIR is the workspace). Landlock stays as the second wall over the same list.
//
// The view is built by the shell's process, inside its PID namespace and before it
// drops its privileges; with them gone (and seccomp refusing mount calls) the command
// cannot change it.

#include <string>

#include "sandbox_profile.hpp"

namespace corbelwick::sandbox {

enum class View {
    made,         // the process now lives in the view, in the same working directory
    unavailable,  // everything as it was, but for a fresh /proc where it could be had
    failed,       // half made: the launcher must refuse to run the command
};

// `why` says what went wrong when the view is not made. `home_paths` are the paths the
// command's environment names for the workspace (HOME, TMPDIR); where one differs from
// the canonical root (the stored root holds a link) the view leads it to the workspace
// as well.
View enter_filesystem_view(SandboxPolicy const& policy, std::initializer_list<char const*> home_paths,
                           std::string& why);

}  // namespace corbelwick::sandbox
