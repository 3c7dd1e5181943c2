// Cost of running a command sandboxed: the latency of `true` through execute_command
// (proxy, launcher, confinement, 25 ms polling) beside a plain posix_spawn of
// /bin/sh -c true polled the same way, and the output throughput of the readers beside
// `cat > /dev/null`.
//
//   bench_command [launcher directory]

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The peer: /bin/sh -c COMMAND started plainly and waited for the way execute_command
// waits (look, then up to 25 ms or until it exits, whichever comes first).
double plain_run_ms(char const* command) {
    auto started = Clock::now();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd wait{exited, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(kPoll.count()));
    }
    ::close(exited);
    return millis(Clock::now() - started);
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
    for (int i = 0; i < kLatencyRuns; ++i) {
        ours_latency.push_back(sandboxed_run_ms(runtime, workspace, "true"));
        peer_latency.push_back(plain_run_ms("true"));
    }
    double ours = median(ours_latency);
    double peer = median(peer_latency);

    std::printf("command output: ratio %.2f (ours %.0f MB/s, peer %.0f MB/s)\n", ours_rate / peer_rate, ours_rate,
                peer_rate);
    std::printf("command overhead: %.1f ms per command (goal: under 2 ms on a quiet machine)\n", ours - peer);
    std::printf("command: ratio %.2f (ours %.1f ms, peer %.1f ms)\n", peer / ours, ours, peer);
    return 0;
}
