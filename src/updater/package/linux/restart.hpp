#pragma once
// Starting the new program in place of this one.

#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corbelwick::updater::linux_package {

struct RestartHooks {
    // Ends the program by the road Quit takes (the remote host disconnected, running
    // command groups ended, the single-instance guard released) and runs `start_new` as
    // its last step, so the new program becomes the instance instead of handing its
    // launch over to this one. Null: `start_new` runs at once and the process ends with
    // status 0 (a package used without a program around it).
    std::function<void(std::function<void()> start_new)> quit_then;
};

// Checks that `program` can be started, then hands its start, with `arguments` (without
// the program name) and this process's environment, to the quit road. An error, and
// nothing ended, when it is not an executable file. Should the start itself fail at the
// end of the road, standard error says so; the image has been replaced by then, so the
// user's next start runs the new version.
Result<void> restart_program(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                             RestartHooks const& hooks);

}  // namespace corbelwick::updater::linux_package
