#include "local_host/execution/execute_command.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "local_host/execution/launcher_line.hpp"
#include "local_host/execution/output_readers.hpp"
#include "local_host/execution/sandbox_launcher.hpp"
#include "local_host/execution/sandbox_profile.hpp"
#include "local_host/execution/spawn_sandboxed.hpp"
#include "common/utf8.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {
namespace {

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

constexpr int kStoppedExitCode = 124;
constexpr int kSignalledExitCode = 1;
// Far beyond any caller's limit; keeps the arithmetic on durations from overflowing.
constexpr std::uint64_t kLongestTimeoutMs = std::uint64_t{1} << 40;

// The child, its group and the registry entry. The leader is never reaped before its
// group has been killed for the last time and it has left the registry, so the group ID
// cannot name another process group when it is signalled.
class RunningGroup {
public:
    RunningGroup(pid_t pid, std::shared_ptr<CommandGroups> groups)
        : pid_(pid), groups_(std::move(groups)), exit_signal_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
        accepted_ = !groups_ || groups_->add(pid_);
    }
    RunningGroup(RunningGroup const&) = delete;
    RunningGroup& operator=(RunningGroup const&) = delete;
    ~RunningGroup() { kill_and_reap(); }

    // False when the program was already quitting: the command must be killed at once.
    bool accepted() const { return accepted_; }
    pid_t pid() const { return pid_; }

    void kill() const { ::kill(-pid_, SIGKILL); }

    // Whether the leader has ended, without reaping it. nullopt with errno on failure.
    std::optional<bool> ended() const {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                return info.si_pid == pid_;
            if (errno != EINTR) return std::nullopt;
        }
    }

    // Sleeps for `interval`, or less when the leader ends or `reports` turns readable
    // first.
    void pause(std::chrono::milliseconds interval, int reports) const {
        pollfd waits[2] = {{reports, POLLIN, 0}, {exit_signal_.get(), POLLIN, 0}};
        ::poll(waits, exit_signal_ ? 2 : 1, static_cast<int>(interval.count()));
    }

    // Blocks until the leader has ended, without reaping it. False with errno on failure.
    bool wait_ended() const {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

    // Kills what is left of the group, then reaps the leader. Its wait status, or
    // nullopt when it could not be reaped. Runs once.
    std::optional<int> kill_and_reap() {
        if (reaped_) return std::nullopt;
        reaped_ = true;
        kill();
        if (groups_) groups_->remove(pid_);
        int status = 0;
        for (;;) {
            if (::waitpid(pid_, &status, 0) == pid_) return status;
            if (errno != EINTR) return std::nullopt;
        }
    }

private:
    pid_t pid_;
    std::shared_ptr<CommandGroups> groups_;
    UniqueFd exit_signal_;  // a pidfd: readable once the leader has ended
    bool accepted_ = true;
    bool reaped_ = false;
};

std::vector<std::string> child_environment(std::filesystem::path const& root, std::string const& proxy_url) {
    return {
        "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME=" + root.native(),
        "TMPDIR=" + root.native(),
        "HTTP_PROXY=" + proxy_url,
        "HTTPS_PROXY=" + proxy_url,
        "http_proxy=" + proxy_url,
        "https_proxy=" + proxy_url,
    };
}

// What the launcher reported so far: the proxy serves the command's namespace as well,
// and the program's log says when the command runs less confined than usual.
void take_reports(LauncherLine& line, proxy::PublicProxy& proxy, CommandRuntime const& runtime) {
    auto reports = line.take_reports();
    for (auto& listener : reports.listeners)
        if (auto served = proxy.serve_also(std::move(listener)); !served && runtime.notice)
            runtime.notice("a command cannot reach its proxy: " + served.error().text());
    if (runtime.notice)
        for (auto const& notice : reports.notices) runtime.notice(notice);
    if (runtime.network && !reports.network.empty()) runtime.network->keep(std::move(reports.network));
}

}  // namespace

void notice_on_stderr(std::string const& text) {
    std::string line = "corbelwick: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write, not interleaved
}

CommandRuntime default_command_runtime() {
    CommandRuntime runtime;
    if (auto launcher = sandbox_launcher_beside_executable()) runtime.launcher = std::move(*launcher);
    runtime.groups = std::make_shared<CommandGroups>();
    runtime.network = std::make_shared<SharedNetwork>();
    return runtime;
}

nlohmann::json to_json(CommandResult const& result) {
    return nlohmann::json{{"cancelled", result.cancelled},
                          {"exitCode", result.exit_code},
                          {"output", result.output},
                          {"truncated", result.truncated}};
}

std::string first_characters(std::string text, std::size_t max_chars, bool& cut) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == max_chars) {
            text.resize(i);
            cut = true;
            return text;
        }
        ++chars;
    }
    return text;
}

HostResult<CommandResult> execute_command(CommandRuntime const& runtime, std::filesystem::path const& root,
                                          std::filesystem::path const& cwd, std::string_view command,
                                          std::uint64_t timeout_ms, std::size_t max_output,
                                          std::shared_ptr<std::atomic<bool>> stop, int cwd_fd) {
    if (command.find('\0') != std::string_view::npos)
        return HostError(codes::INVALID_CALL, texts::kCommandHasNul);

    auto proxy = TRY(proxy::PublicProxy::start(runtime.proxy));  // stopped on every return
    auto profile = TRY(command_profile(root, proxy.port()));
    std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());

    if (runtime.launcher.empty())
        return HostError::io(std::string("The sandbox launcher ") + kSandboxLauncherName + " was not found");
    auto const limit = std::chrono::milliseconds(std::min(timeout_ms, kLongestTimeoutMs));
    // Declared before the group: closed only after the command has been reaped, since
    // its end ends the command.
    auto line = TRY(LauncherLine::open(limit));
    if (runtime.network) runtime.network->offer_on(line);
    auto child = TRY(spawn_sandboxed(SpawnRequest{
        .launcher = runtime.launcher,
        .profile = std::move(profile),
        .command = command,
        .cwd = cwd,
        .cwd_fd = cwd_fd,
        .launcher_line = line.launcher_end(),
        .environment = child_environment(root, proxy_url),
    }));
    line.close_launcher_end();
    RunningGroup group(child.pid, runtime.groups);
    OutputReaders readers;  // declared after the group: joined before the group is reaped

    if (auto started = readers.start(std::move(child.stdout_pipe), std::move(child.stderr_pipe), max_output);
        !started) {
        group.kill();
        readers.finish(runtime.reader_grace);
        return std::move(started).error();
    }

    auto const start = runtime.clock->monotonic_now();
    bool cancelled = false;
    int fallback_code = kSignalledExitCode;
    for (;;) {
        bool stop_requested = !group.accepted() || (stop && stop->load());
        if (stop_requested || runtime.clock->monotonic_now() - start > limit) {
            group.kill();
            if (!group.wait_ended()) {
                HostError error = last_os_error();
                readers.finish(runtime.reader_grace);
                return error;
            }
            cancelled = true;
            fallback_code = kStoppedExitCode;
            break;
        }
        auto ended = group.ended();
        if (!ended) {
            // The status cannot be known: end the group rather than leave it running.
            HostError error = last_os_error();
            group.kill();
            readers.finish(runtime.reader_grace);
            return error;
        }
        if (*ended) break;
        group.pause(runtime.poll_interval, line.program_end());
        take_reports(line, proxy, runtime);
    }
    take_reports(line, proxy, runtime);  // those of a command that ended at once

    // Also after a normal exit: background processes the shell left in its group.
    std::optional<int> status = group.kill_and_reap();
    if (!status) {
        HostError error = last_os_error();
        readers.finish(runtime.reader_grace);
        return error;
    }
    readers.finish(runtime.reader_grace);
    if (readers.stdout_reader().failed) return HostError(codes::PIPE_FAILED, texts::kStdoutFailed);
    if (readers.stderr_reader().failed) return HostError(codes::PIPE_FAILED, texts::kStderrFailed);

    auto const& out = readers.stdout_reader().output;
    auto const& err = readers.stderr_reader().output;
    CommandResult result;
    result.cancelled = cancelled;
    result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : fallback_code;
    bool cut = false;
    result.output = first_characters(to_valid_utf8(out.bytes) + to_valid_utf8(err.bytes), max_output, cut);
    result.truncated = out.truncated || err.truncated || cut;
    return result;
}

}  // namespace corbelwick::local_host
