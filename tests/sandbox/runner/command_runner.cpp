// Runs one command through execute_command exactly as the program does, for tests that
// need a real program process to kill or stop while its command runs.
//
//   sandbox_command_runner LAUNCHER_DIR WORKSPACE TIMEOUT_MS COMMAND [refuse-namespaces]
//
// Prints "exit=<code> cancelled=<0|1>" and the command's output when the command has
// ended; exits 3 when execute_command fails.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "local_host/execution/execute_command.hpp"
#include "local_host/execution/sandbox_launcher.hpp"
#include "sandbox/refuse_unshare.hpp"

int main(int argc, char** argv) {
    using namespace corbelwick::local_host;
    if (argc != 5 && argc != 6) return 2;
    if (argc == 6 && (std::string_view(argv[5]) != "refuse-namespaces" || !testing::refuse_unshare())) return 2;

    auto launcher = sandbox_launcher_in(argv[1]);
    if (!launcher) return 2;
    CommandRuntime runtime;
    runtime.launcher = *launcher;
    runtime.groups = std::make_shared<CommandGroups>();
    std::filesystem::path workspace = argv[2];
    auto result = execute_command(runtime, workspace, workspace, argv[4], std::strtoull(argv[3], nullptr, 10), 20'000,
                                  std::make_shared<std::atomic<bool>>());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        return 3;
    }
    std::printf("exit=%d cancelled=%d\n%s", result->exit_code, result->cancelled ? 1 : 0, result->output.c_str());
    return 0;
}
