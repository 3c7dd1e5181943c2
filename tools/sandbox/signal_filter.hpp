#pragma once
// Where nothing keeps a command's signals to itself (no PID namespace of its own, and
// Landlock below ABI 6, whose signal scoping would), a second seccomp filter keeps at
// least the signals that reach many processes at once inside the command's own process
// group: kill(-1) (every process of the user), kill of another group, a pidfd signal to
// the group of the process behind the pidfd, and an owner for SIGIO and SIGURG that is
// another group (F_SETOWN with a negative id; F_SETOWN_EX and the FIOSETOWN/SIOCSPGRP
// ioctls, whose target a filter cannot read, are refused whole). The command's own
// group, named as 0 or as its negative id, stays open, and so does a signal to one
// process (rt_sigqueueinfo, rt_tgsigqueueinfo, tgkill and tkill only ever reach one):
// that part is not held, and the program's log says so.
//
// The filter compares the group's id, so it is written when the command starts (a
// dozen instructions, no library), unlike the main filter (seccomp_filter.hpp), and is
// loaded beside it: the kernel applies the stricter answer of the two.

#include <sys/types.h>

#include <linux/filter.h>

#include <vector>

#include "outcome.hpp"

namespace corbelwick::sandbox {

// The filter's program for a command whose process group is `own_group`.
std::vector<sock_filter> group_signal_program(pid_t own_group);

// Installs it on this process (no_new_privs must be set), for the group it is in now:
// the main filter keeps it from leaving that group.
Result<void> apply_group_signal_filter();

}  // namespace corbelwick::sandbox
