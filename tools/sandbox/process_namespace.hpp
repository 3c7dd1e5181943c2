#pragma once
// A process namespace of the command's own, so that it sees (in /proc, and by signal or
// ID) only the processes it started, never the others of the machine.
//
// The launcher unshares a PID and a mount namespace (with a user namespace when it is
// not root) and stays behind in the original namespace; inside, a reaper holds PID 1
// and the process that goes on to confine itself and execute the shell is PID 2. The
// shell is not PID 1 on purpose: PID 1 ignores every signal it has no handler for when
// it comes from inside its namespace (even SIGKILL), so `kill $$` and a program that
// raises a signal on itself would no longer end the command.
//
//   launcher (original namespace, leader of the command's process group)
//    |- reaper, PID 1: adopts orphans; when it ends, the kernel kills the rest
//    `- shell, PID 2: fresh /proc, then capabilities, Landlock, seccomp, /bin/sh
//
// The launcher waits for the shell, then ends the reaper (and with it everything left in
// the namespace, which the kernel has reaped before the reaper's own end is reported),
// then ends exactly as the shell did: the same exit code, or the same signal.

#include <optional>
#include <string>

namespace corbelwick::sandbox {

// Returns in the process that confines itself and executes the shell: PID 2 of the new
// namespace, or this very process when the system refuses new namespaces (user
// namespaces disabled, no privilege for them), which then runs unchanged with the same
// confinement and nothing printed. In the launcher itself it never returns. Returns a
// message when the launcher must refuse to run (it could not start its processes, or
// the new user namespace could not be mapped).
std::optional<std::string> enter_process_namespace();

}  // namespace corbelwick::sandbox
