#pragma once
// The machine's processes as /proc shows them, for checks that a program left nothing
// running. A zombie counts as gone: it runs nothing and holds nothing but its number.

#include <sys/types.h>

#include <optional>
#include <string>

namespace corbelwick::test {

// The process group of the shell (/bin/sh) whose command line contains `marker`.
std::optional<pid_t> command_group(std::string const& marker);
// Living processes in process group `group`.
int living_in_group(pid_t group);
// Living processes whose command line contains `marker`.
int living_with(std::string const& marker);
// Whether no thread of process `pid` runs its own code any more: each one is ending
// (the kernel's "exiting" mark) or gone. Such a process can no longer write a file,
// though it may still hold its descriptors for a moment.
bool every_thread_ending(pid_t pid);

}  // namespace corbelwick::test
