// What a command sees of the machine's processes (only its own, in a PID namespace of
// its own), how its end is reported through the launcher that waits outside, and how the
// launcher runs where new namespaces are refused or it is not root.

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <vector>

#include "local_host/execution/launcher_line.hpp"
#include "local_host/execution/sandbox_profile.hpp"
#include "sandbox/refuse_unshare.hpp"
#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

using namespace std::chrono_literals;

// A process of the test itself, outside every command: `sleep MARKER`.
class OutsideProcess {
public:
    explicit OutsideProcess(std::string const& marker) {
        std::string seconds = marker;
        char* argv[] = {const_cast<char*>("sleep"), seconds.data(), nullptr};
        char* envp[] = {nullptr};
        if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, envp) != 0) pid_ = -1;
    }
    OutsideProcess(OutsideProcess const&) = delete;
    OutsideProcess& operator=(OutsideProcess const&) = delete;
    ~OutsideProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// How the launcher is started besides its arguments.
enum class Start {
    plainly,
    namespaces_refused,  // unshare fails with EPERM, as where user namespaces are disabled
    network_refused,     // unshare fails with EPERM when asked for a network namespace
    as_another_user,     // kOtherUser, without supplementary groups
    sigchld_ignored,     // inherited from the caller
};

struct LauncherRun {
    bool ended = false;  // within the deadline; otherwise its group was killed
    int status = 0;
    std::string output;  // standard output and standard error
    std::vector<std::string> notices;  // sent to the program on its line
};

// Runs `launcher -p PROFILE /bin/sh -c COMMAND` in `cwd`, in a process group of its own,
// reading its output to the end. With `group_signal`, sends it to the whole group once
// the output holds "ready\n". After 30 s the group is killed and `ended` is false.
LauncherRun run_launcher(std::filesystem::path const& launcher, std::string const& profile,
                         std::filesystem::path const& cwd, std::string command, Start start,
                         int group_signal = 0) {
    auto line = LauncherLine::open(std::chrono::seconds(60));
    int fds[2];
    if (!line || ::pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<char*> argv = {const_cast<char*>(launcher.c_str()), const_cast<char*>("-p"),
                               const_cast<char*>(profile.c_str()),  const_cast<char*>("/bin/sh"),
                               const_cast<char*>("-c"),            command.data(),
                               nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::dup2(line->launcher_end(), 3);
        if (::chdir(cwd.c_str()) != 0) ::_exit(121);
        if (start == Start::namespaces_refused && !refuse_unshare()) ::_exit(120);
        if (start == Start::network_refused && !refuse_unshare(CLONE_NEWNET)) ::_exit(120);
        if (start == Start::sigchld_ignored) ::signal(SIGCHLD, SIG_IGN);
        if (start == Start::as_another_user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0))
            ::_exit(122);
        ::execve(launcher.c_str(), argv.data(), envp);
        ::_exit(123);
    }
    ::close(fds[1]);
    line->close_launcher_end();
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    LauncherRun run;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            if (group_signal != 0 && run.output.find("ready\n") != std::string::npos) {
                ::kill(-pid, group_signal);
                group_signal = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        run.ended = true;
        break;
    }
    ::close(fds[0]);
    if (!run.ended) ::kill(-pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
    run.notices = line->take_reports().notices;
    return run;
}

TEST_F(SandboxTest, OtherProcessesAreHidden) {
    OutsideProcess outside(marker_);
    ASSERT_GT(outside.pid(), 0);
    std::string pid = std::to_string(outside.pid());
    struct Case {
        char const* name;
        char const* command;  // {PID} is the process outside
        char const* output;
    };
    constexpr Case kCases[] = {
        {"no /proc entry for a process outside", "test -e /proc/{PID} && echo visible; echo done", "done\n"},
        {"no /proc entry for the program", "test -e /proc/{SELF} && echo visible; echo done", "done\n"},
        {"a process outside cannot be signalled", "kill -0 {PID} 2>/dev/null || echo unreachable", "unreachable\n"},
        {"only the namespace's first process and the shell", "echo /proc/[0-9]*", "/proc/1 /proc/2\n"},
        {"the shell is the second process", "echo $$", "2\n"},
        {"the first process cannot be signalled", "kill -KILL 1 2>/dev/null || echo refused; echo $$",
         "refused\n2\n"},
        {"the first process's environment cannot be read", "cat /proc/1/environ 2>/dev/null || echo refused",
         "refused\n"},
        {"the command's own /proc entries work", "cat /proc/self/status > status && grep -c '^Pid:' status", "1\n"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = run(replaced(replaced(c.command, "{PID}", pid), "{SELF}", std::to_string(::getpid())));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, (CommandResult{false, 0, c.output, false}));
    }
    EXPECT_EQ(::kill(outside.pid(), 0), 0);  // it was there all along
}

TEST_F(SandboxTest, ProcListsOnlyTheCommandsOwnProcesses) {
    auto result = run("ls /proc | grep -E '^[0-9]+$'");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    // The first process, the shell, ls and grep; nothing else on the machine.
    std::vector<int> pids;
    std::size_t at = 0;
    for (auto end = result->output.find('\n'); end != std::string::npos; end = result->output.find('\n', at)) {
        pids.push_back(std::stoi(result->output.substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_GE(pids.size(), 2u) << result->output;
    EXPECT_LE(pids.size(), 4u) << result->output;
    for (int pid : pids) EXPECT_LE(pid, 4) << result->output;
}

// The launcher ends as the shell ended: with its exit code, or killed by its signal (a
// process killed by a signal it sent itself, which the namespace's first process would
// have ignored).
TEST_F(SandboxTest, LauncherEndsAsTheShellEnded) {
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();
    struct Case {
        char const* command;
        int exit_code;  // -1: killed by `signal`
        int signal;
        char const* output;
    };
    constexpr Case kCases[] = {
        {"exit 3", 3, 0, ""},
        {"echo out; echo err >&2; exit 255", 255, 0, "out\nerr\n"},
        {"kill -TERM $$; echo survived", -1, SIGTERM, ""},
        {"kill -KILL $$; echo survived", -1, SIGKILL, ""},
        {"kill -HUP $$; echo survived", -1, SIGHUP, ""},
        {"exec perl -e 'kill q(USR1), $$; print qq(survived\\n)'", -1, SIGUSR1, ""},
        {"trap '' TERM; kill -TERM $$; echo survived", 0, 0, "survived\n"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.command);
        auto run = run_launcher(runtime_.launcher, *profile, workspace_, c.command, Start::plainly);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.output, c.output);
        if (c.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
            EXPECT_EQ(WTERMSIG(run.status), c.signal);
            EXPECT_FALSE(WCOREDUMP(run.status));
        }
        // Through the program a death by signal reads as exit code 1, as before.
        if (c.exit_code < 0) {
            auto result = this->run(c.command);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, (CommandResult{false, 1, "", false}));
        }
    }
}

// A signal sent to the command's group from outside does what it did before there were
// namespaces: the launcher and the namespace's first process ignore it, and the shell
// decides.
TEST_F(SandboxTest, GroupSignalsFromOutsideAreTheCommands) {
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();
    {
        SCOPED_TRACE("trapped by the shell");
        auto run = run_launcher(runtime_.launcher, *profile, workspace_,
                                "trap 'echo trapped; exit 7' TERM; echo ready; while :; do :; done",
                                Start::plainly, SIGTERM);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.output, "ready\ntrapped\n");
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 7);
    }
    {
        SCOPED_TRACE("not trapped");
        auto run = run_launcher(runtime_.launcher, *profile, workspace_, "echo ready; while :; do :; done",
                                Start::plainly, SIGTERM);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.output, "ready\n");
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
        EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
    }
}

// A caller that ignores SIGCHLD (inherited through exec) would have the launcher's
// children reaped before it could read how the shell ended.
TEST_F(SandboxTest, LauncherReadsTheShellsEndWhateverItsCallerIgnored) {
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();
    auto run = run_launcher(runtime_.launcher, *profile, workspace_, "echo ran; exit 3", Start::sigchld_ignored);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.output, "ran\n");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
}

// When the shell ends, the launcher ends only after everything the command left behind
// has been killed, so no one holds the output pipes or survives it, even without the
// program killing the group.
TEST_F(SandboxTest, LauncherLeavesNothingBehind) {
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();
    constexpr char const* kCommands[] = {
        "sleep {M} & echo done",
        "(sleep {M} &); echo done",
        "sh -c 'sleep {M} & sleep {M} &' & wait; echo done",
        "i=0; while [ $i -lt 100 ]; do (sleep {M} &); i=$((i+1)); done; echo done",
    };
    for (auto const* command : kCommands) {
        SCOPED_TRACE(command);
        auto run = run_launcher(runtime_.launcher, *profile, workspace_, replaced(command, "{M}", marker_),
                                Start::plainly);
        ASSERT_TRUE(run.ended) << "the output pipe stayed open";
        EXPECT_EQ(run.output, "done\n");
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_TRUE(no_processes_with("sleep " + marker_));
    }
}

// Where new namespaces are refused the command runs as it did without them: confined the
// same way, with the machine's /proc, nothing printed to its output, and a notice for the
// program's log.
TEST_F(SandboxTest, WithoutNamespacesTheCommandRunsUnchanged) {
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();
    auto run = run_launcher(runtime_.launcher, *profile, workspace_,
                            "echo $$; cat /proc/self/status >/dev/null && echo read; cat /etc/passwd || exit 5",
                            Start::namespaces_refused);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 5) << run.output;
    auto first_line = run.output.substr(0, run.output.find('\n'));
    EXPECT_NE(first_line, "2");
    EXPECT_NE(first_line, "1");
    EXPECT_NE(run.output.find("read\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("corbelwick-sandbox"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;  // still confined
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].find("a command runs without namespaces of its own"), 0u) << run.notices[0];
}

// Where only the network namespace is refused, the rest stays, and the program's log says
// that the proxy's port is held by Landlock alone.
TEST_F(SandboxTest, WithoutANetworkNamespaceTheProgramIsTold) {
    auto profile = command_profile(workspace_, 8080);
    ASSERT_TRUE(profile) << profile.error();
    auto run = run_launcher(runtime_.launcher, *profile, workspace_, "echo $$", Start::network_refused);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output, "2\n");
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].find("a command runs without a network namespace of its own"), 0u) << run.notices[0];
}

// Not root: the launcher adds a user namespace in which the user is itself.
TEST_F(SandboxTest, AnotherUserGetsItsOwnNamespaceToo) {
    if (!other_user_may_unshare()) GTEST_SKIP() << "this system forbids user namespaces to other users";
    OutsideProcess outside(marker_);
    ASSERT_GT(outside.pid(), 0);
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    ASSERT_EQ(::chown(workspace_.c_str(), kOtherUser, kOtherUser), 0);
    auto profile = isolation_probe_profile(workspace_);
    ASSERT_TRUE(profile) << profile.error();

    std::string command = "echo $$; id -u; id -g; echo /proc/[0-9]*; test -e /proc/" +
                          std::to_string(outside.pid()) +
                          " || echo hidden; echo made > made; grep -E '^CapEff:' /proc/self/status;"
                          " cat /etc/passwd 2>/dev/null || echo confined";
    auto run = run_launcher(runtime_.launcher, *profile, workspace_, command, Start::as_another_user);
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output, "2\n4242\n4242\n/proc/1 /proc/2\nhidden\nCapEff:\t0000000000000000\nconfined\n");
    struct stat st {};
    ASSERT_EQ(::stat((workspace_ / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
}

}  // namespace
}  // namespace corbelwick::local_host::testing
