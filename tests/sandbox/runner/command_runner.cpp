// Runs one command through execute_command exactly as the program does, for tests that
// need a real program process to kill or stop while its command runs.
//
//   sandbox_command_runner LAUNCHER_DIR WORKSPACE TIMEOUT_MS COMMAND [refuse-namespaces | stop-at-first-check]
//
// With stop-at-first-check the program stops itself (SIGSTOP) when it first compares the
// time with the command's limit, so it is stopped with the command running and before
// it could end the command itself, however slowly the command started. Prints "exit=<code> cancelled=<0|1>" and the command's output when the command has
// ended; exits 3 when execute_command fails.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "local_host/execution/execute_command.hpp"
#include "local_host/execution/sandbox_launcher.hpp"
#include "sandbox/refuse_unshare.hpp"

namespace {

// The time, except that its second reading (the first comparison with the limit; the
// first is the limit's start) stops the process first.
class StoppingClock final : public corbelwick::Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override { return clock_.wall_now(); }
    std::chrono::steady_clock::time_point monotonic_now() const override {
        if (++reads_ == 2) ::raise(SIGSTOP);
        return clock_.monotonic_now();
    }

private:
    corbelwick::SystemClock clock_;
    mutable std::atomic<int> reads_{0};
};

}  // namespace

int main(int argc, char** argv) {
    using namespace corbelwick::local_host;
    if (argc != 5 && argc != 6) return 2;
    std::string_view option = argc == 6 ? argv[5] : "";
    if (option == "refuse-namespaces" && !testing::refuse_unshare()) return 2;
    if (!option.empty() && option != "refuse-namespaces" && option != "stop-at-first-check") return 2;

    auto launcher = sandbox_launcher_in(argv[1]);
    if (!launcher) return 2;
    CommandRuntime runtime;
    runtime.launcher = *launcher;
    if (option == "stop-at-first-check") runtime.clock = std::make_shared<StoppingClock>();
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
