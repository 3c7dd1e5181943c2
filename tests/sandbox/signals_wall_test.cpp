// A command's signals on the kernels people run. Without a PID namespace and below
// Landlock ABI 6 nothing keeps a signal to one process of the user inside the command
// (the log says so), but every way of reaching many processes at once stays inside it:
// the user's other process, in a process group of its own, survives them all, while the
// command still signals its own group and its own children.
//
// The commands run as a user of their own, so that what escapes could only reach this
// test's process of that user.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox/older_kernel_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

// No other test runs processes as this user: what a command of it might reach by mistake
// is this test's own.
constexpr uid_t kSignalUser = 4243;

// A process of the user, in a process group of its own, that only a signal ends.
class UsersOtherProcess {
public:
    UsersOtherProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            bool became = ::setpgid(0, 0) == 0 && ::setgroups(0, nullptr) == 0 && ::setgid(kSignalUser) == 0 &&
                          ::setuid(kSignalUser) == 0;
            if (became) ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~UsersOtherProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    UsersOtherProcess(UsersOtherProcess const&) = delete;
    UsersOtherProcess& operator=(UsersOtherProcess const&) = delete;

    pid_t pid() const { return pid_; }
    // It runs as the user: it has executed sleep, so it is no copy of the test any more.
    bool started() const {
        return pid_ > 0 && wait_until([&] { return read_cmdline(std::to_string(pid_).c_str()).starts_with("sleep"); });
    }
    // How it ended, or "running".
    std::string state() {
        int status = 0;
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == 0) return "running";
        pid_ = -1;
        return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exited";
    }

private:
    pid_t pid_;
};

struct Escape {
    char const* name;
    std::string command;  // {PID} is the other process, which leads its group
    bool needs_network = false;
};

std::vector<Escape> escapes() {
    std::string const kill_call = std::to_string(SYS_kill);
    std::string const pidfd_open = std::to_string(SYS_pidfd_open);
    std::string const pidfd_send = std::to_string(SYS_pidfd_send_signal);
    // A pipe whose read end sends SIGIO (whose default ends a process) to its owner as
    // soon as something is written; `own` makes the owner the other process's group.
    auto sigio_by_pipe = [](std::string const& own) {
        return "perl -MFcntl -e 'pipe(my $r, my $w) or die; " + own +
               " or die \"owner: $!\\n\"; fcntl($r, F_SETFL, O_ASYNC) or die \"async: $!\\n\"; syswrite($w, \"x\")'";
    };
    // The same with a connection to the command's proxy, whose answer sends the SIGIO:
    // the owner ioctls are a socket's.
    std::string const sigio_by_socket =
        "perl -MSocket -MFcntl -e 'my ($port) = $ENV{HTTP_PROXY} =~ /:(\\d+)$/; "
        "socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\\n\"; my $o = pack(\"i\", -{PID}); "
        "ioctl($s, 0x8901, $o) or die \"owner: $!\\n\"; fcntl($s, F_SETFL, O_ASYNC) or die \"async: $!\\n\"; "
        "connect($s, pack_sockaddr_in($port, inet_aton(\"127.0.0.1\"))) or die \"connect: $!\\n\"; "
        "syswrite($s, \"GET http://10.0.0.1/ HTTP/1.0\\r\\n\\r\\n\"); sysread($s, my $answer, 100) or die \"read: $!\\n\"'";
    return {
        {"every process", "kill -9 -1"},
        // The kernel reads only the low 32 bits of the target: this is -1 again.
        {"every process, named with upper bits set",
         "perl -e 'syscall(" + kill_call + ", 0x1FFFFFFFF, 9) == 0 or die \"kill: $!\\n\"'"},
        {"the other process's group", "kill -9 -{PID}"},
        {"the other process's group through its pidfd",
         "perl -e 'my $fd = syscall(" + pidfd_open + ", {PID}, 0); $fd >= 0 or die \"pidfd_open: $!\\n\"; syscall(" +
             pidfd_send + ", $fd, 9, 0, 4) == 0 or die \"pidfd_send_signal: $!\\n\"'"},
        {"SIGIO to the other process's group", sigio_by_pipe("fcntl($r, F_SETOWN, -{PID})")},
        // F_SETOWN_EX with F_OWNER_PGRP.
        {"SIGIO to the other process's group, set as an extended owner",
         sigio_by_pipe("my $o = pack(\"ii\", 2, {PID}); fcntl($r, 15, $o)")},
        {"SIGIO to the other process's group, set by ioctl", sigio_by_socket, true},  // FIOSETOWN
    };
}

TEST_P(OlderKernelTest, SignalsToManyProcessesAtOnceStayInsideTheCommand) {
    if (::geteuid() != 0) GTEST_SKIP() << "the commands need a user of their own (run the tests as root)";
    if (namespaces() && !other_user_may_unshare()) GTEST_SKIP() << "this system forbids user namespaces to other users";
    launch_as(kSignalUser);
    // Where nothing else holds signals, seccomp refuses each of these calls.
    bool const refused_by_seccomp = !namespaces() && abi() < 6;

    for (auto const& escape : escapes()) {
        if (escape.needs_network && !reaches_its_proxy()) continue;
        SCOPED_TRACE(escape.name);
        UsersOtherProcess other;
        ASSERT_TRUE(other.started());
        auto result = run_here(replaced(escape.command, "{PID}", std::to_string(other.pid())) + " && echo reached");
        if (!result) return;
        if (refused_by_seccomp) {
            EXPECT_NE(result->exit_code, 0) << result->output;
            EXPECT_NE(result->output.find("Operation not permitted"), std::string::npos) << result->output;
            EXPECT_EQ(result->output.find("reached"), std::string::npos) << result->output;
        }
        // A signal would have ended it by now: it was sent before the command ended.
        EXPECT_EQ(other.state(), "running") << result->output;
    }
}

TEST_P(OlderKernelTest, ACommandSignalsItsOwnGroupAndItsChildren) {
    if (::geteuid() != 0) GTEST_SKIP() << "the commands need a user of their own (run the tests as root)";
    if (namespaces() && !other_user_may_unshare()) GTEST_SKIP() << "this system forbids user namespaces to other users";
    launch_as(kSignalUser);
    // The group by 0 and by its negative id (field 5 of /proc/PID/stat; 0 inside a PID
    // namespace, whose group leader is the launcher outside it); USR1 is ignored by all
    // of the group, the launcher included. Then a child, by its process id.
    auto result = run_here(
        "trap '' USR1; set -- $(cat /proc/$$/stat); kill -USR1 0 && { [ \"$5\" = 0 ] || kill -USR1 \"-$5\"; } && "
        "{ sleep 60 & kill -TERM $! && wait $!; echo \"child: $?\"; } 2>/dev/null");
    if (!result) return;
    EXPECT_EQ(result->output, "child: 143\n");
    EXPECT_EQ(result->exit_code, 0);
}

}  // namespace
}  // namespace corbelwick::local_host::testing
