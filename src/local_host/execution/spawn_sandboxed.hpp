#pragma once
// Starts the sandbox launcher for one command: its own process group, a cleared
// environment, standard input from the null device, two output pipes and the program's
// line (launcher_line.hpp) at descriptor 3.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

struct SandboxedChild {
    pid_t pid = -1;  // also its process group ID
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

struct SpawnRequest {
    std::filesystem::path launcher;
    std::string profile;
    std::string_view command;
    std::filesystem::path cwd;
    int cwd_fd = -1;  // when given, the child changes to this open directory instead
    int launcher_line = -1;  // the launcher's end of the program's line; becomes its descriptor 3
    // "NAME=value" entries; nothing else is inherited.
    std::vector<std::string> environment;
};

// The child runs `launcher -p PROFILE /bin/sh -c COMMAND` in `cwd`. Failing to create a
// pipe or to start the child (a missing launcher or working directory) gives
// "LOCAL_IO_ERROR"; nothing is left open or running then.
HostResult<SandboxedChild> spawn_sandboxed(SpawnRequest const& request);

}  // namespace corbelwick::local_host
