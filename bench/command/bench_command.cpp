// Cost of running a command sandboxed: the latency of `true` through execute_command
// (proxy, launcher, confinement, 25 ms polling) beside a plain posix_spawn of
// /bin/sh -c true polled the same way, and the output throughput of the readers beside
// `cat > /dev/null`. What a sandbox costs on this machine is measured in the same run:
// bubblewrap (installed with the web engine) starting the same shell in its own
// namespaces with the root read-only, as a confined launch's yardstick.
//
//   bench_command [launcher directory]

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "local_host/execution/execute_command.hpp"
#include "local_host/execution/sandbox_launcher.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace corbelwick::local_host;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(25);
constexpr int kLatencyRuns = 41;
constexpr int kThroughputRuns = 5;
constexpr double kOutputBytes = 100.0 * 1024 * 1024;  // head -c 100M
// The most of bubblewrap's added start-up cost that ours may be. An absolute figure
// would say more about the machine than about the launcher: an exec and a fork alone
// cost milliseconds on some.
constexpr double kBubblewrapShareGoal = 0.5;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ARGV started with posix_spawn and waited for the way execute_command waits (look,
// then up to 25 ms or until it exits, whichever comes first); -1 when it cannot start or
// does not exit 0.
double spawned_run_ms(std::vector<std::string> const& args) {
    auto started = Clock::now();
    std::vector<char*> argv;
    for (auto const& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (failed != 0) return -1;
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd wait{exited, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(kPoll.count()));
    }
    ::close(exited);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return millis(Clock::now() - started);
}

// The peer: /bin/sh -c COMMAND started plainly.
double plain_run_ms(char const* command) { return spawned_run_ms({"/bin/sh", "-c", command}); }

// The yardstick: the same shell inside bubblewrap, in new user, PID, network, mount, IPC
// and UTS namespaces with the root read-only and the workspace writable, as our walls
// are; -1 when bubblewrap is missing or cannot make namespaces here.
double bubblewrap_run_ms(std::filesystem::path const& workspace, char const* command) {
    return spawned_run_ms({"/usr/bin/bwrap", "--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/",
                           "/", "--dev", "/dev", "--proc", "/proc", "--bind", workspace.string(), workspace.string(),
                           "--chdir", workspace.string(), "/bin/sh", "-c", command});
}

double sandboxed_run_ms(CommandRuntime const& runtime, std::filesystem::path const& workspace, char const* command) {
    auto started = Clock::now();
    auto result = execute_command(runtime, workspace, workspace, command, 120'000, 100'000,
                                  std::make_shared<std::atomic<bool>>());
    double elapsed = millis(Clock::now() - started);
    if (!result || result->exit_code != 0) {
        std::fprintf(stderr, "bench_command: %s failed: %s\n", command,
                     result ? result->output.c_str() : result.error().text().c_str());
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute, as the commands run in another directory.
    std::filesystem::path launcher_dir = std::filesystem::absolute(argc > 1 ? argv[1] : CORBELWICK_LAUNCHER_DIR);
    auto launcher = sandbox_launcher_in(launcher_dir);
    if (!launcher) {
        std::fprintf(stderr, "bench_command: %s\n", launcher.error().text().c_str());
        return 1;
    }
    corbelwick::test_support::TempDir const temp("cw-bench-command");
    std::filesystem::path const& workspace = temp.path();
    CommandRuntime runtime;
    runtime.launcher = *launcher;
    runtime.network = std::make_shared<SharedNetwork>();  // as the program runs commands

    std::vector<double> ours_output;
    std::vector<double> peer_output;
    for (int i = 0; i < kThroughputRuns; ++i) {
        ours_output.push_back(sandboxed_run_ms(runtime, workspace, "head -c 100M /dev/zero"));
        peer_output.push_back(plain_run_ms("head -c 100M /dev/zero | cat > /dev/null"));
    }
    double ours_rate = kOutputBytes / 1e6 / (median(ours_output) / 1000);
    double peer_rate = kOutputBytes / 1e6 / (median(peer_output) / 1000);

    std::vector<double> ours_latency;
    std::vector<double> peer_latency;
    std::vector<double> bubblewrap_latency;
    bool bubblewrap_runs = bubblewrap_run_ms(workspace, "true") >= 0;
    for (int i = 0; i < kLatencyRuns; ++i) {
        ours_latency.push_back(sandboxed_run_ms(runtime, workspace, "true"));
        peer_latency.push_back(plain_run_ms("true"));
        if (bubblewrap_runs) bubblewrap_latency.push_back(bubblewrap_run_ms(workspace, "true"));
    }
    double ours = median(ours_latency);
    double peer = median(peer_latency);

    std::printf("command output: ratio %.2f (ours %.0f MB/s, peer %.0f MB/s)\n", ours_rate / peer_rate, ours_rate,
                peer_rate);
    std::printf("command overhead: %.1f ms per command\n", ours - peer);
    if (bubblewrap_runs) {
        double bubblewrap = median(bubblewrap_latency);
        double share = (ours - peer) / (bubblewrap - peer);
        std::printf("bubblewrap overhead: %.1f ms per command on this machine; ours is %.2f of it\n", bubblewrap - peer,
                    share);
        std::printf("goal: the sandbox adds at most %.2f of what bubblewrap adds: %s (%.2f)\n", kBubblewrapShareGoal,
                    share <= kBubblewrapShareGoal ? "met" : "not met", share);
    } else {
        std::printf("bubblewrap overhead: not measured (/usr/bin/bwrap missing or refused here)\n");
        std::printf("goal: the sandbox adds at most %.2f of what bubblewrap adds: not measured\n",
                    kBubblewrapShareGoal);
    }
    std::printf("command: ratio %.2f (ours %.1f ms, peer %.1f ms)\n", peer / ours, ours, peer);
    return 0;
}
