#include "process_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

namespace corbelwick::sandbox {
namespace {

std::string failure(std::string what) { return what + ": " + std::strerror(errno); }

std::optional<std::string> write_file(char const* path, std::string const& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failure(std::string("opening ") + path);
    ssize_t written = ::write(fd, text.data(), text.size());
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (written != static_cast<ssize_t>(text.size())) return failure(std::string("writing ") + path);
    return std::nullopt;
}

// Inside a new user namespace this process has no user or group until they are mapped;
// it keeps its own, and nothing else is mapped.
std::optional<std::string> map_identity(uid_t uid, gid_t gid) {
    if (auto error = write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
        return error;
    // An unprivileged process may map its group only once it has given up setgroups.
    if (auto error = write_file("/proc/self/setgroups", "deny")) return error;
    return write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// False when this system does not let the launcher create the namespaces; nothing has
// changed then.
bool unshare_namespaces(bool root) {
    int flags = CLONE_NEWPID | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER);
    return ::unshare(flags) == 0;
}

// The kernel's sigaction, set directly: a sanitizer runtime would keep its own handler
// for the signals it watches when asked through the C library.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Signals sent to the command's whole group from outside are the command's business: the
// launcher and the reaper ignore every one they can, so that only the shell and its
// children decide what such a signal does, as before there were namespaces. The
// launcher keeps SIGCHLD, which it waits with. Raw system calls only, for the reaper.
__attribute__((no_sanitize("address", "undefined"))) void ignore_signals(bool keep_sigchld) {
    KernelSigaction ignore{SIG_IGN, 0, nullptr, 0};
    for (int signal = 1; signal < 32; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || (keep_sigchld && signal == SIGCHLD)) continue;
        ::syscall(SYS_rt_sigaction, signal, &ignore, nullptr, sizeof ignore.mask);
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

// The mounts are copies of the original namespace's, still propagating to them: made
// private first, so that the fresh /proc stays in this namespace. When either step is
// refused, the command keeps the original /proc, as without the namespace.
void mount_own_proc() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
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

// The launcher's part once both processes run. Standard input and output are closed so
// that only the namespace holds the command's pipes; standard error stays for a message.
[[noreturn]] void relay_shell_status(pid_t reaper, pid_t shell) {
    ignore_signals(/*keep_sigchld=*/true);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    int status = 0;
    bool waited = wait_for(shell, status) == shell;
    // The reaper's end is reported only after everything left in the namespace has been
    // killed and reaped: when the launcher ends, nothing of the command survives.
    ::kill(reaper, SIGKILL);
    int ignored = 0;
    wait_for(reaper, ignored);
    if (!waited) {
        std::string line = "corbelwick-sandbox: " + failure("waiting for the shell") + "\n";
        ssize_t unused = ::write(STDERR_FILENO, line.data(), line.size());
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
    sigset_t mask;  // the launcher's, which the shell inherits
};

int run_shell_process(void* argument) {
    auto const& shell = *static_cast<ShellProcess const*>(argument);
    ::sigprocmask(SIG_SETMASK, &shell.mask, nullptr);
    mount_own_proc();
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

}  // namespace

std::string run_in_process_namespace(ShellStart start, void* context) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    bool root = uid == 0;
    if (!unshare_namespaces(root)) {
        start(context);
        return "the shell's start returned";  // not reached
    }
    if (!root)
        if (auto error = map_identity(uid, gid)) return *error;

    // The launcher waits for its two children: an ignored SIGCHLD, inherited from its
    // caller, would have them reaped unseen.
    ::signal(SIGCHLD, SIG_DFL);

    // Both stacks lie in this frame, above every call made from here, and the launcher
    // leaves it only to end (relay_shell_status) or to refuse once the reaper is reaped.
    alignas(64) char reaper_stack[16 * 1024];
    alignas(64) char shell_stack[512 * 1024];
    pid_t reaper = start_reaper(reaper_stack);
    if (reaper < 0) return failure("starting the namespace's first process");

    ShellProcess shell{start, context, {}};
    pid_t shell_pid = start_shell_process(shell, shell_stack);
    if (shell_pid < 0) {
        std::string error = failure("starting the shell's process");
        ::kill(reaper, SIGKILL);
        int ignored = 0;
        wait_for(reaper, ignored);
        return error;
    }
    relay_shell_status(reaper, shell_pid);
}

}  // namespace corbelwick::sandbox
