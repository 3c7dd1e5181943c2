#pragma once
// The namespaces of the command's own, and the launcher's watch over the command.
//
// A PID namespace, so that the command sees (in /proc, and by signal or ID) only the
// processes it started; a network namespace (network_namespace.hpp); a user namespace
// as well when the launcher is not root. The launcher unshares them and stays behind,
// outside the PID namespace; inside, a reaper holds PID 1 and the process that goes on
// to confine itself and execute the shell is PID 2. That process makes its own mount
// namespace. The shell is not PID 1 on purpose: PID 1 ignores every signal it has no
// handler for when it comes from inside its namespace (even SIGKILL), so `kill $$` and a
// program that raises a signal on itself would no longer end the command.
//
//   launcher (original namespace, leader of the command's process group)
//    |- reaper, PID 1: adopts orphans; when it ends, the kernel kills the rest
//    `- shell, PID 2: own mount namespace, then capabilities, Landlock, seccomp, /bin/sh
//
// The launcher watches three things: the shell's end, the program's line (the program's
// end) and the time limit. When the shell ends, it ends the reaper (and with it
// everything left in the namespace, which the kernel has reaped before the reaper's own
// end is reported), then ends exactly as the shell did: the same exit code, or the same
// signal. When the program is gone, or the time limit has passed by a margin that the
// living program's own limit always comes before, it kills the whole command at once:
// the namespace, or the process group where there is none. Both it and the reaper ignore
// the signals they can, so a signal sent to the group from outside does to the command
// what it did before. Neither child is forked: the reaper shares the launcher's memory,
// and the shell's process does until it executes the shell.

#include <string>

#include "program_line.hpp"
#include "sandbox_profile.hpp"

namespace corbelwick::sandbox {

struct Namespaces {
    bool process = false;  // PID (and user) namespace: the shell's process may make a mount namespace
    bool network = false;  // network namespace; the proxy's listener was handed over when there is a port
    std::string why_not;   // why one of them is missing, for the program's log
};

// Enters what the system allows of the namespaces above. Where the system refuses them,
// or AppArmor would leave a new user namespace without the capabilities to use it (as
// Ubuntu 24.04 does), the command goes on without them and the other walls hold its
// rules (walls.hpp); `why_not` says why.
//
// A command with a proxy enters the network the program offers on the line instead of
// making one, and hands the one it made to the program where it had to make one.
Namespaces enter_namespaces(SandboxPolicy const& policy, ProgramLine& line);

// Confines the process that calls it and executes the shell, or ends that process with a
// message: it never returns.
using ShellStart = void (*)(void* context);

// Runs `start(context)` in a process of its own (PID 2 of the new namespace when there
// is one) and watches it as described above; ends this process. Returns only with a
// message when the launcher must refuse to run: it could not start or watch its
// processes.
std::string run_command(Namespaces namespaces, ProgramLine const& line, ShellStart start, void* context);

}  // namespace corbelwick::sandbox
