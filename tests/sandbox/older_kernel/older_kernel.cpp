// sandbox_older_kernel ABI NAMESPACES [--user UID] PROGRAM ARGS...
//
// Runs PROGRAM (the sandbox launcher) as if on an older or more restricted kernel, to
// test the launcher's walls on the systems people run:
//  - ABI 1 to 7: the Landlock system calls of PROGRAM and everything it starts come here
//    first (seccomp user notification). The version query is answered with ABI, and
//    what a kernel of that ABI refuses is refused as it would: unknown filesystem rights
//    (EINVAL), a longer ruleset attribute with fields it does not know set (E2BIG), a
//    network-port rule before ABI 4 (EINVAL), restrict flags before ABI 7 (EINVAL).
//    Everything else goes on to this kernel, which does what the older one would.
//  - ABI 0: no Landlock; every Landlock call fails with ENOSYS.
//  - NAMESPACES "without": unshare and clone with namespace flags fail with EPERM, as
//    where user namespaces are disabled (clone3, whose flags a filter cannot read,
//    fails with ENOSYS, so the C library falls back to clone).
//  - NAMESPACES "powerless": a user namespace can be made, but nothing that needs a
//    capability inside it (further namespaces, mounts, securebits, the bounding set),
//    as where AppArmor restricts unprivileged user namespaces (Ubuntu 24.04).
//  - --user UID: PROGRAM runs as that user and group, without supplementary groups.
//
// Descriptors 0 to 3 (the launcher's output and its line to the program) pass to
// PROGRAM unchanged. Ends as PROGRAM ended: its exit code, or its signal. A test tool
// only: never part of what ships.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

constexpr std::uint32_t kVersionQuery = 1U << 0;
constexpr std::uint32_t kErrataQuery = 1U << 1;  // ABI 7
constexpr int kRulePathBeneath = 1;
constexpr int kRuleNetPort = 2;

[[noreturn]] void fail(char const* what) {
    std::fprintf(stderr, "sandbox_older_kernel: %s: %s\n", what, std::strerror(errno));
    std::_Exit(125);
}

// The filesystem rights a kernel of `abi` knows.
std::uint64_t filesystem_rights(int abi) {
    if (abi >= 5) return (1ULL << 16) - 1;
    if (abi >= 3) return (1ULL << 15) - 1;
    if (abi >= 2) return (1ULL << 14) - 1;
    return (1ULL << 13) - 1;
}

// The size of its struct landlock_ruleset_attr.
std::size_t ruleset_attr_size(int abi) { return abi >= 6 ? 24 : abi >= 4 ? 16 : 8; }

// One instruction list: the arch, then Landlock to the supervisor (or ENOSYS), then the
// namespace refusals.
enum class Namespaces { with, without, powerless };

std::vector<sock_filter> make_filter(int abi, Namespaces namespaces) {
    std::vector<sock_filter> f;
    auto add = [&f](sock_filter i) { f.push_back(i); };
    std::uint32_t const landlock_action = abi == 0 ? (SECCOMP_RET_ERRNO | ENOSYS) : SECCOMP_RET_USER_NOTIF;
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (int call : {SYS_landlock_create_ruleset, SYS_landlock_add_rule, SYS_landlock_restrict_self}) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, landlock_action));
    }
    if (namespaces != Namespaces::with) {
        constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                                  CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
        bool const powerless = namespaces == Namespaces::powerless;
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
        if (powerless) {
            // A user namespace alone is allowed; what would need its capabilities is not.
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mount, 0, 1));
            add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 4));
            add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECUREBITS, 1, 0));
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_CAPBSET_DROP, 0, 7));
            add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
        }
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 1, 0));
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        if (powerless) {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CLONE_NEWUSER, 2, 0));
        } else {
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffff, 2, 0));  // never: keeps the jumps alike
        }
        add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNamespaceFlags, 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// Installs the filter on this process; the supervisor's descriptor when there is one.
int install_filter(int abi, Namespaces namespaces) {
    auto instructions = make_filter(abi, namespaces);
    sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no_new_privs");
    unsigned flags = abi == 0 ? 0 : SECCOMP_FILTER_FLAG_NEW_LISTENER;
    long rc = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    if (rc < 0) fail("installing the filter");
    return static_cast<int>(rc);
}

// One byte of data carrying room for one descriptor, as both ends of the hand-over use it.
struct FdMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    FdMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FdMessage(FdMessage const&) = delete;  // the header points into the object itself
    FdMessage& operator=(FdMessage const&) = delete;
};

void send_fd(int socket, int fd) {
    FdMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (::sendmsg(socket, &m.message, 0) != 1) fail("handing over the supervisor");
}

int receive_fd(int socket) {
    FdMessage m;
    if (::recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// Reads `size` bytes at `address` of process `pid`; false when they cannot be read.
bool read_memory(pid_t pid, std::uint64_t address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

struct Answer {
    bool go_on = true;  // let this kernel run the call
    std::int64_t value = 0;
    int error = 0;
};

Answer refuse(int error) { return Answer{false, -1, error}; }
Answer reply(std::int64_t value) { return Answer{false, value, 0}; }

// What a kernel of `abi` answers to one Landlock call.
Answer older_kernel(int abi, seccomp_data const& call, pid_t pid) {
    auto const* a = call.args;
    switch (call.nr) {
        case SYS_landlock_create_ruleset: {
            std::uint32_t flags = static_cast<std::uint32_t>(a[2]);
            if (flags == kVersionQuery) return a[0] == 0 && a[1] == 0 ? reply(abi) : refuse(EINVAL);
            if (flags == kErrataQuery && abi >= 7) return {};
            if (flags != 0) return refuse(EINVAL);
            std::size_t size = a[1];
            if (a[0] == 0 || size < 8) return refuse(EINVAL);
            if (size > 4096) return refuse(E2BIG);
            std::vector<unsigned char> attr(size);
            if (!read_memory(pid, a[0], attr.data(), size)) return refuse(EFAULT);
            for (std::size_t i = ruleset_attr_size(abi); i < size; ++i)
                if (attr[i] != 0) return refuse(E2BIG);
            attr.resize(24, 0);
            std::uint64_t fs = 0, net = 0, scoped = 0;
            std::memcpy(&fs, &attr[0], 8);
            std::memcpy(&net, &attr[8], 8);
            std::memcpy(&scoped, &attr[16], 8);
            if ((fs & ~filesystem_rights(abi)) != 0 || (net & ~3ULL) != 0 || (scoped & ~3ULL) != 0)
                return refuse(EINVAL);
            return {};
        }
        case SYS_landlock_add_rule: {
            if (a[3] != 0) return refuse(EINVAL);
            if (a[1] == kRuleNetPort) return abi >= 4 ? Answer{} : refuse(EINVAL);
            if (a[1] != kRulePathBeneath) return refuse(EINVAL);
            std::uint64_t allowed = 0;
            if (!read_memory(pid, a[2], &allowed, sizeof allowed)) return refuse(EFAULT);
            if ((allowed & ~filesystem_rights(abi)) != 0) return refuse(EINVAL);
            return {};
        }
        case SYS_landlock_restrict_self:
            if (a[1] != 0 && abi < 7) return refuse(EINVAL);
            return {};
    }
    return refuse(ENOSYS);
}

void serve(int listener, int abi) {
    seccomp_notif notification{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &notification) != 0) return;  // the caller is gone
    Answer answer = older_kernel(abi, notification.data, static_cast<pid_t>(notification.pid));
    seccomp_notif_resp response{};
    response.id = notification.id;
    // The memory read above belongs to the call only if the caller is still waiting in it.
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &notification.id) != 0) return;
    if (answer.go_on) {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
        response.val = answer.value;
        response.error = -answer.error;
    }
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    int signal = WTERMSIG(status);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal, &default_action, nullptr);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::kill(::getpid(), signal);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view const kinds[] = {"with", "without", "powerless"};
    int kind = 0;
    while (argc > 2 && kind < 3 && argv[2] != kinds[kind]) ++kind;
    int program = 3;
    long user = -1;
    if (argc > 5 && std::string_view(argv[3]) == "--user") {
        user = std::atol(argv[4]);
        program = 5;
    }
    if (argc <= program || kind == 3) {
        std::fprintf(stderr, "usage: sandbox_older_kernel ABI with|without|powerless [--user UID] PROGRAM ARGS...\n");
        return 2;
    }
    int const abi = std::atoi(argv[1]);
    auto const namespaces = static_cast<Namespaces>(kind);

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) fail("socketpair");
    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::close(channel[0]);
        if (user >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 ||
                          ::setuid(static_cast<uid_t>(user)) != 0))
            fail("becoming the user");
        int listener = install_filter(abi, namespaces);
        if (abi != 0) {
            send_fd(channel[1], listener);
            ::close(listener);
        }
        ::close(channel[1]);
        ::execv(argv[program], argv + program);
        fail("executing the program");
    }
    ::close(channel[1]);
    int listener = abi == 0 ? -1 : receive_fd(channel[0]);
    if (abi != 0 && listener < 0) fail("receiving the supervisor's descriptor");
    ::close(channel[0]);
    // The program's input, output and line are its own (the channel may have been 3).
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, 3}) ::close(fd);
    // As the launcher does: signals sent to the command's group are the command's.
    for (int signal = 1; signal < 32; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP && signal != SIGCHLD) ::signal(signal, SIG_IGN);
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (exited < 0) fail("pidfd_open");
    for (;;) {
        pollfd waits[2] = {{exited, POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(waits, listener >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (listener >= 0 && (waits[1].revents & POLLIN)) {
            serve(listener, abi);
        } else if (listener >= 0 && waits[1].revents != 0) {
            ::close(listener);  // nothing filtered is left to ask
            listener = -1;
        }
        if (waits[0].revents != 0) break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) fail("waitpid");
    end_as(status);
}
