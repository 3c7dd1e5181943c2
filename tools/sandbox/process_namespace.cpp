#include "process_namespace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <span>

#include "network_namespace.hpp"

namespace corbelwick::sandbox {
namespace {

constexpr std::string_view kWithoutNetwork =
    "a command runs without any network, its proxy included: its network namespace has no way to the proxy";

Result<void> write_file(char const* path, std::string const& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failure(std::string("opening ") + path);
    ssize_t written = ::write(fd, text.data(), text.size());
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (written != static_cast<ssize_t>(text.size())) return failure(std::string("writing ") + path);
    return {};
}

// AppArmor's restriction (Ubuntu 24.04 and newer): an unconfined process may make a user
// namespace, but gets no capability in it, so nothing else can be built there. A process
// under a profile of its own gets what its profile allows.
std::optional<std::string> user_namespaces_restricted() {
    auto first_line = [](char const* path) {
        std::string text;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[64];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
        return text.substr(0, text.find('\n'));
    };
    if (first_line("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") != "1") return std::nullopt;
    std::string label = first_line("/proc/self/attr/apparmor/current");
    if (label.empty()) label = first_line("/proc/self/attr/current");
    if (label != "unconfined") return std::nullopt;
    return "AppArmor restricts unprivileged user namespaces (kernel.apparmor_restrict_unprivileged_userns)";
}

// Inside a new user namespace this process has no user or group until they are mapped;
// it keeps its own, and nothing else is mapped.
Result<void> map_identity(uid_t uid, gid_t gid) {
    TRY(write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"));
    // An unprivileged process may map its group only once it has given up setgroups.
    TRY(write_file("/proc/self/setgroups", "deny"));
    return write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// The kernel's sigaction, set directly: a sanitizer runtime would keep its own handler
// for the signals it watches when asked through the C library.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Whether each signal (by number) was ignored before the launcher ignored it.
using IgnoredBefore = bool[32];

// Signals sent to the command's whole group from outside are the command's business: the
// launcher and the reaper ignore every one they can, so that only the shell and its
// children decide what such a signal does, as before there were namespaces. The
// launcher keeps SIGCHLD, which it waits with. Raw system calls only, for the reaper.
__attribute__((no_sanitize("address", "undefined"))) void ignore_signals(bool keep_sigchld,
                                                                         IgnoredBefore* before = nullptr) {
    KernelSigaction ignore{SIG_IGN, 0, nullptr, 0};
    for (int signal = 1; signal < 32; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || (keep_sigchld && signal == SIGCHLD)) continue;
        KernelSigaction old{};
        ::syscall(SYS_rt_sigaction, signal, &ignore, &old, sizeof ignore.mask);
        if (before) (*before)[signal] = old.handler == SIG_IGN;
    }
}

// Gives the shell's process the dispositions the launcher was started with: a handler
// would be reset by executing the shell anyway, so default or ignored is all there is.
void restore_signals(IgnoredBefore const& before) {
    for (int signal = 1; signal < 32; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || signal == SIGCHLD) continue;
        KernelSigaction action{before[signal] ? SIG_IGN : SIG_DFL, 0, nullptr, 0};
        ::syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask);
    }
}

// PID 1 of the namespace. It holds no descriptor of the command and never executes
// anything; orphans are adopted by it and reaped at once (SIGCHLD ignored). It ends when
// the launcher kills it or dies.
//
// It shares the launcher's memory (created so, it costs a twentieth of a fork, which
// copies the page tables), so it runs on a stack of its own, outside the sanitizers, and
// makes raw system calls only; none of them fails here, so it never writes the
// launcher's errno either.
__attribute__((no_sanitize("address", "undefined"))) int run_reaper(void*) {
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    ::syscall(SYS_close_range, 0U, ~0U, 0U);
    ignore_signals(/*keep_sigchld=*/false);
    for (;;) ::syscall(SYS_pause);
}

// `stack` must stay untouched while the reaper lives.
pid_t start_reaper(std::span<char> stack) {
    return ::clone(run_reaper, stack.data() + stack.size(), CLONE_VM | SIGCHLD, nullptr);
}

// Ends this process the way the shell ended: its exit code, or death by its signal (with
// the default action, and without a core dump of the launcher).
[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    int signal = WTERMSIG(status);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
    ::syscall(SYS_rt_sigaction, signal, &default_action, nullptr, sizeof default_action.mask);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::kill(::getpid(), SIGKILL);  // not reached: the signal above ends the process
    ::_exit(1);
}

pid_t wait_for(pid_t pid, int& status) {
    for (;;) {
        pid_t rc = ::waitpid(pid, &status, 0);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

// The launcher's own limit comes this long after the program's, so that a living
// program always ends the command first and reports it as stopped.
constexpr std::chrono::milliseconds kLimitMargin{1'000};

// Kills everything of the command: the namespace through its first process, or else the
// whole process group, the launcher included.
void kill_command(pid_t reaper) {
    if (reaper > 0)
        ::kill(reaper, SIGKILL);
    else
        ::kill(0, SIGKILL);
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until the shell ends, the program is gone or the time limit has passed; kills
// the command in the last two cases. False when the wait itself failed.
bool watch_command(int shell_exit, pid_t reaper, ProgramLine const& line) {
    auto const deadline = std::chrono::steady_clock::now() + line.time_limit() + kLimitMargin;
    for (;;) {
        pollfd waits[2] = {{shell_exit, POLLIN, 0}, {line.fd(), POLLIN | POLLRDHUP, 0}};
        int ready = ::poll(waits, 2, milliseconds_until(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (waits[0].revents != 0) return true;
        if ((waits[1].revents != 0 && line.program_gone()) || (ready == 0 && milliseconds_until(deadline) == 0)) {
            kill_command(reaper);
            return true;
        }
    }
}

// The launcher's part once the processes run. Standard input and output are closed so
// that only the command holds its pipes; standard error stays for a message.
[[noreturn]] void watch_and_end(pid_t shell, pid_t reaper, ProgramLine const& line) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    int shell_exit = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
    bool watched = shell_exit >= 0 && watch_command(shell_exit, reaper, line);
    if (!watched) kill_command(reaper);  // not watched, the command must not run on
    int status = 0;
    bool waited = wait_for(shell, status) == shell;
    // The reaper's end is reported only after everything left in the namespace has been
    // killed and reaped: when the launcher ends, nothing of the command survives.
    if (reaper > 0) {
        ::kill(reaper, SIGKILL);
        int ignored = 0;
        wait_for(reaper, ignored);
    }
    if (!watched || !waited) {
        Error why = failure(watched ? "waiting for the shell" : "watching the shell");
        std::string line_text = "corbelwick-sandbox: " + why.message + "\n";
        ssize_t unused = ::write(STDERR_FILENO, line_text.data(), line_text.size());
        (void)unused;
        ::_exit(126);
    }
    end_as(status);
}

// The shell's process shares the launcher's memory until it executes the shell (as
// posix_spawn's child does): a fork would copy the launcher's page tables and then every
// page the confinement steps write, which costs more than all the rest together. The
// launcher is suspended meanwhile, so the memory is the child's alone; it runs on a
// stack in the launcher's frame, and with every signal blocked until it has its own mask
// back, so no handler of the launcher's can run on it.
struct ShellProcess {
    ShellStart start;
    void* context;
    IgnoredBefore const* ignored;  // the launcher's dispositions before it ignored signals
    sigset_t mask;                 // the launcher's, which the shell inherits
};

int run_shell_process(void* argument) {
    auto const& shell = *static_cast<ShellProcess const*>(argument);
    restore_signals(*shell.ignored);
    ::sigprocmask(SIG_SETMASK, &shell.mask, nullptr);
    shell.start(shell.context);
    ::_exit(126);  // not reached: the start executes the shell or ends the process
}

// Returns once the child has executed the shell or ended.
pid_t start_shell_process(ShellProcess& shell, std::span<char> stack) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &shell.mask);
    pid_t pid = ::clone(run_shell_process, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &shell);
    int saved = errno;
    ::sigprocmask(SIG_SETMASK, &shell.mask, nullptr);
    errno = saved;
    return pid;
}

// The namespaces of this process's network, for the program to offer the next commands;
// none where they cannot be opened.
SharedNetwork own_network(bool with_user) {
    SharedNetwork own{::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC),
                      with_user ? ::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC) : -1};
    if (own.network >= 0 && (own.user >= 0 || !with_user)) return own;
    for (int fd : {own.network, own.user})
        if (fd >= 0) ::close(fd);
    return {};
}

// Enters the network the program offers, where it offers one whole: first the user
// namespace that owns it (made by a launcher of the same user, which therefore may
// enter it), then the network namespace. False where the launcher must make its own.
bool enter_shared_network(SharedNetwork const& offer, bool root) {
    if (offer.network < 0) return false;
    if (!root && (offer.user < 0 || ::setns(offer.user, CLONE_NEWUSER) != 0)) return false;
    return ::setns(offer.network, CLONE_NEWNET) == 0;
}

}  // namespace

Namespaces enter_namespaces(SandboxPolicy const& policy, ProgramLine& line) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    bool const root = uid == 0;
    Namespaces made;
    // Only a command with a proxy shares the network, whose other ports are other
    // commands' proxies: one without stays alone with its loopback.
    bool shared = policy.proxy_port && enter_shared_network(line.shared_network(), root);
    line.forget_shared_network();
    // Not root: a user namespace first, in which the others may be made. Where it cannot
    // be had or used, the command goes without namespaces. (A user namespace whose
    // mapping failed stays: it gives nothing, and the process cannot leave it.) One that
    // was entered with the shared network may have the network's user namespace as well.
    if (!root && !shared) {
        if (auto restricted = user_namespaces_restricted()) {
            made.why_not = *restricted;
            return made;
        }
        if (::unshare(CLONE_NEWUSER) != 0) {
            made.why_not = failure("making a user namespace").message;
            return made;
        }
        if (auto mapped = map_identity(uid, gid); !mapped) {
            made.why_not = std::move(mapped).error().message;
            return made;
        }
    }

    if (shared) {
        if (::unshare(CLONE_NEWPID) != 0) {
            made.why_not = failure("making a PID namespace").message;
            return made;
        }
        made.process = made.network = true;
    } else if (::unshare(CLONE_NEWPID | CLONE_NEWNET) == 0) {
        made.process = made.network = true;
    } else {
        made.why_not = failure("making a network namespace").message;
        if (::unshare(CLONE_NEWPID) != 0) {
            made.why_not = failure("making a PID namespace").message;
            return made;
        }
        made.process = true;
    }

    if (made.network && policy.proxy_port) {
        auto listener = listen_inside(*policy.proxy_port, /*fresh=*/!shared);
        // Where the shared network cannot take the port, the command gets one of its own.
        if (!listener && shared && ::unshare(CLONE_NEWNET) == 0) {
            shared = false;
            listener = listen_inside(*policy.proxy_port, /*fresh=*/true);
        }
        if (!listener) {
            line.send_notice(std::string(kWithoutNetwork) + " (" + listener.error().message + ")");
        } else {
            line.send_listener(*listener);
            ::close(*listener);
            if (!shared) {
                auto own = own_network(!root);
                if (own.network >= 0) line.send_network(own);
                for (int fd : {own.network, own.user})
                    if (fd >= 0) ::close(fd);
            }
        }
    }
    return made;
}

std::string run_command(Namespaces namespaces, ProgramLine const& line, ShellStart start, void* context) {
    // The launcher waits for its children: an ignored SIGCHLD, inherited from its
    // caller, would have them reaped unseen.
    ::signal(SIGCHLD, SIG_DFL);
    // Before any child exists: a group signal that arrives once the shell runs must find
    // the launcher ignoring it already.
    IgnoredBefore ignored{};
    ignore_signals(/*keep_sigchld=*/true, &ignored);

    // Both stacks lie in this frame, above every call made from here, and the launcher
    // leaves it only to end (watch_and_end) or to refuse once the reaper is reaped.
    alignas(64) char reaper_stack[16 * 1024];
    alignas(64) char shell_stack[512 * 1024];
    pid_t reaper = -1;
    if (namespaces.process) {
        reaper = start_reaper(reaper_stack);
        if (reaper < 0) return failure("starting the namespace's first process").message;
    }

    ShellProcess shell{start, context, &ignored, {}};
    pid_t shell_pid = start_shell_process(shell, shell_stack);
    if (shell_pid < 0) {
        std::string error = failure("starting the shell's process").message;
        if (reaper > 0) {
            ::kill(reaper, SIGKILL);
            int ignored = 0;
            wait_for(reaper, ignored);
        }
        return error;
    }
    watch_and_end(shell_pid, reaper, line);
}

}  // namespace corbelwick::sandbox
