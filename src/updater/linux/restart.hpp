#pragma once
// Starting the new program in place of this one.

#include "common/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corbelwick::updater::linux_package {

struct RestartHooks {
    // Lets go of the single-instance guard first, so the new program becomes the
    // instance instead of handing its launch over to this one.
    std::function<void()> release_single_instance;
    // Ends this process once the new one runs (production: exit status 0 at once).
    std::function<void()> exit;
};

// Starts `program` with `arguments` (without the program name) and this process's
// environment, then ends this process through the hooks. Answers the new process's id
// only when `exit` returns (tests); an error when it could not be started, in which case
// the guard has been released but the process goes on.
Result<pid_t> restart_program(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                              RestartHooks const& hooks);

}  // namespace corbelwick::updater::linux_package
