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
// then ends exactly as the shell did: the same exit code, or the same signal. Both it and
// the reaper ignore the signals they can, so a signal sent to the group from outside
// does to the command what it did before. Neither is forked: the reaper shares the
// launcher's memory, and the shell's process does until it executes the shell.

#include <string>

namespace corbelwick::sandbox {

// Confines the process that calls it and executes the shell, or ends that process with a
// message: it never returns.
using ShellStart = void (*)(void* context);

// Runs `start(context)` as PID 2 of a new namespace and, in this process, waits and ends
// as the shell did. Where the system refuses new namespaces (user namespaces disabled, no
// privilege for them), runs `start(context)` in this very process instead, with the same
// confinement and nothing printed. Returns only with a message when the launcher must
// refuse to run: it could not start its processes, or could not map the new user
// namespace.
std::string run_in_process_namespace(ShellStart start, void* context);

}  // namespace corbelwick::sandbox
