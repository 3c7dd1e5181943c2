// A command never outlives the program: when the program's process dies, for whatever
// reason, the launcher kills the whole command at once; and a program that can no longer
// act (stopped) still has its command ended by the launcher's own time limit. The
// program is a real process (sandbox_command_runner) running the command through
// execute_command.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

// The runner, started with its output and its log (stderr) on one pipe; killed and
// reaped when dropped.
class ProgramProcess {
public:
    ProgramProcess(std::filesystem::path const& workspace, std::string const& timeout_ms, std::string command,
                   bool refuse_namespaces, bool stop_at_first_check = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        output_ = fds[0];
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::string launcher_dir = launcher_directory().string();
        std::string root = workspace.string();
        std::string limit = timeout_ms;
        std::vector<char*> argv = {const_cast<char*>(SANDBOX_COMMAND_RUNNER), launcher_dir.data(), root.data(),
                                   limit.data(), command.data()};
        if (refuse_namespaces) argv.push_back(const_cast<char*>("refuse-namespaces"));
        if (stop_at_first_check) argv.push_back(const_cast<char*>("stop-at-first-check"));
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        if (::posix_spawn(&pid_, SANDBOX_COMMAND_RUNNER, &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }
    ProgramProcess(ProgramProcess const&) = delete;
    ProgramProcess& operator=(ProgramProcess const&) = delete;
    ~ProgramProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }
    // Whether it is stopped (by a signal).
    bool stopped() const {
        std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        auto end_of_name = stat.rfind(") ");
        return end_of_name != std::string::npos && stat.size() > end_of_name + 2 && stat[end_of_name + 2] == 'T';
    }

    // Kills the program with SIGKILL, as a crash or the OOM killer would, and reaps it.
    void crash() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Its whole output, once it has ended.
    std::string finish() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return text;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

TEST_F(SandboxTest, CommandDiesWithItsProgram) {
    // Background children that ignore SIGTERM and that try to leave the session, and a
    // foreground sleep; each is a `sleep MARKER` in the end.
    std::string const command = replaced(
        "(trap '' TERM; exec sleep {M}) & "
        "perl -MPOSIX -e 'POSIX::setsid(); $SIG{TERM} = q(IGNORE); exec q(sleep), @ARGV' {M} & "
        "echo ready > ready; sleep {M}",
        "{M}", marker_);
    std::string const sleeps = "sleep " + marker_;
    struct Case {
        char const* name;
        bool refuse_namespaces;
        int processes;  // with `sleeps` in their command line while the command runs
    };
    constexpr Case kCases[] = {
        // The launcher, the namespace's first process, the shell and three sleeps.
        {"in namespaces of its own", false, 6},
        // The launcher, the shell and three sleeps, all in the command's process group.
        {"where namespaces are refused", true, 5},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(workspace_ / "ready");
        ProgramProcess program(workspace_, "60000", command, c.refuse_namespaces);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(wait_until([&] {
            return std::filesystem::exists(workspace_ / "ready") && processes_with(sleeps) >= c.processes;
        }));
        program.crash();
        EXPECT_TRUE(wait_until([&] { return processes_with(sleeps) == 0; })) << processes_with(sleeps);
    }
}

TEST_F(SandboxTest, CommandOfALivingProgramRunsToItsEnd) {
    ProgramProcess program(workspace_, "60000", "sleep 0.3; echo done; exit 3", false);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.finish(), "exit=3 cancelled=0\ndone\n");
}

// Where the system refuses the namespaces, the command still runs, and the program's log
// says that it runs less confined.
TEST_F(SandboxTest, TheProgramsLogSaysWhenACommandRunsLessConfined) {
    ProgramProcess program(workspace_, "60000", "echo ran", true);
    ASSERT_TRUE(program.started());
    std::string output = program.finish();
    EXPECT_EQ(output.find("corbelwick: a command runs without namespaces of its own"), 0u) << output;
    EXPECT_NE(output.find("\nexit=0 cancelled=0\nran\n"), std::string::npos) << output;
}

// The program is stopped (a debugger, SIGSTOP) past the command's limit: the launcher
// ends the command by itself, and the program, once it goes on, reports the time-out.
// The program stops itself at its first comparison with the limit, so it cannot end the
// command first on a machine that took long to start it.
TEST_F(SandboxTest, LauncherEnforcesTheTimeLimitOnItsOwn) {
    std::string const sleeps = "sleep " + marker_;
    ProgramProcess program(workspace_, "1000", "echo ready > ready; sleep " + marker_, false, true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(workspace_ / "ready") && program.stopped(); }));
    // Only the stopped program is left, whose arguments hold the command.
    EXPECT_TRUE(wait_until([&] { return processes_with(sleeps) == 1; })) << processes_with(sleeps);
    program.signal(SIGCONT);
    EXPECT_EQ(program.finish(), "exit=124 cancelled=1\n");
}

}  // namespace
}  // namespace corbelwick::local_host::testing
