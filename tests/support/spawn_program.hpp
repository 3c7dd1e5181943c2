#pragma once
// Starts a program as a child process with an environment of the caller's making and its
// output in files, for the end-to-end tests and the start-up benchmark, which both run
// the real program.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corbelwick::test_support {

// Where the child's output goes: a file each, created (0600) or emptied; /dev/null where
// a path is empty.
struct ChildOutput {
    std::filesystem::path standard_output;
    std::filesystem::path standard_error;
};

// Starts `arguments` (the first is the program's path, not looked up in PATH) with
// exactly `environment` and standard input from /dev/null. The child holds none of the
// caller's other descriptors: a program that outlives a test that crashed must not hold
// the test's listening sockets (a fixed port would stay taken for the tests after).
// The child's process ID, or -1 when it could not be started.
pid_t spawn_program(std::vector<std::string> arguments, std::map<std::string, std::string> const& environment,
                    ChildOutput const& output);

}  // namespace corbelwick::test_support
