#include "seccomp_rules.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace corbelwick::sandbox {
namespace {

class Filter {
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
    Filter(Filter const&) = delete;
    Filter& operator=(Filter const&) = delete;
    ~Filter() {
        if (ctx_) seccomp_release(ctx_);
    }

    bool valid() const { return ctx_ != nullptr; }

    // Refuses the call with `error` always, or when one comparison holds.
    void refuse(int error, int syscall) { add(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(error), syscall, 0)); }
    void refuse_when(int error, int syscall, scmp_arg_cmp comparison) {
        add(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(error), syscall, 1, comparison));
    }

    // The filter as its program of instructions, which now belongs to the caller.
    Result<scmp_filter_ctx> release() {
        if (first_error_ != 0) return Error(std::string("building the seccomp filter: ") + std::strerror(-first_error_));
        return std::exchange(ctx_, nullptr);
    }

private:
    void add(int rc) {
        if (rc != 0 && first_error_ == 0) first_error_ = rc;
    }

    scmp_filter_ctx ctx_;
    int first_error_ = 0;
};

// Namespace flags of clone(2); CLONE_NEWTIME shares its bit with the exit signal there.
constexpr scmp_datum_t kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS,
                                            CLONE_NEWIPC, CLONE_NEWUSER,   CLONE_NEWPID,
                                            CLONE_NEWNET};

// socket(domain, type, protocol): only AF_INET/AF_INET6, SOCK_STREAM, TCP. Each rule
// compares one argument (the rules of one call are alternatives); the 64-bit
// comparisons also refuse values whose upper bits are set.
void refuse_sockets_but_tcp(Filter& filter) {
    int const socket_call = SCMP_SYS(socket);
    filter.refuse_when(EACCES, socket_call, SCMP_A0(SCMP_CMP_LT, AF_INET));
    for (scmp_datum_t domain = AF_INET + 1; domain < AF_INET6; ++domain)
        filter.refuse_when(EACCES, socket_call, SCMP_A0(SCMP_CMP_EQ, domain));
    filter.refuse_when(EACCES, socket_call, SCMP_A0(SCMP_CMP_GT, AF_INET6));
    for (scmp_datum_t type = 0; type < 16; ++type)  // the low bits hold the type, the rest flags
        if (type != SOCK_STREAM) filter.refuse_when(EACCES, socket_call, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xf, type));
    // Protocol 0 or TCP only: SCTP and MPTCP streams are not covered by the TCP port rules.
    for (scmp_datum_t protocol = 1; protocol < IPPROTO_TCP; ++protocol)
        filter.refuse_when(EACCES, socket_call, SCMP_A2(SCMP_CMP_EQ, protocol));
    filter.refuse_when(EACCES, socket_call, SCMP_A2(SCMP_CMP_GT, IPPROTO_TCP));
}

}  // namespace

Result<scmp_filter_ctx> seccomp_rules(SeccompExtras extras) {
    Filter filter;
    if (!filter.valid()) return Error("creating the seccomp filter failed");

    if (extras.no_truncation_by_path) {
        // Opening for writing is Landlock's to judge; opening read-only with O_TRUNC is not.
        constexpr scmp_datum_t kMode = O_ACCMODE | O_TRUNC;
        filter.refuse(EACCES, SCMP_SYS(truncate));
        filter.refuse_when(EACCES, SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, kMode, O_RDONLY | O_TRUNC));
        filter.refuse_when(EACCES, SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, kMode, O_RDONLY | O_TRUNC));
        // openat2 passes its flags in memory: ENOSYS makes callers fall back to openat.
        filter.refuse(ENOSYS, SCMP_SYS(openat2));
    }

    if (extras.no_network)
        filter.refuse(EACCES, SCMP_SYS(socket));
    else
        refuse_sockets_but_tcp(filter);
    filter.refuse(EACCES, SCMP_SYS(socketpair));

    // Outbound connections only: nothing may listen or be bound to a chosen address.
    for (int call : {SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4)})
        filter.refuse(EPERM, call);
    // TCP Fast Open connects from sendto/sendmsg, past the connect checks.
    filter.refuse_when(EPERM, SCMP_SYS(sendto), SCMP_A3(SCMP_CMP_MASKED_EQ, MSG_FASTOPEN, MSG_FASTOPEN));
    filter.refuse_when(EPERM, SCMP_SYS(sendmsg), SCMP_A2(SCMP_CMP_MASKED_EQ, MSG_FASTOPEN, MSG_FASTOPEN));
    filter.refuse_when(EPERM, SCMP_SYS(sendmmsg), SCMP_A3(SCMP_CMP_MASKED_EQ, MSG_FASTOPEN, MSG_FASTOPEN));

    // The command's process group is how it is killed: it may not leave it.
    filter.refuse(EPERM, SCMP_SYS(setsid));
    filter.refuse(EPERM, SCMP_SYS(setpgid));

    // No namespaces. clone3 passes its flags in memory that a filter cannot read:
    // ENOSYS makes the C library fall back to clone, whose flags are checked.
    for (auto flag : kNamespaceFlags)
        filter.refuse_when(EPERM, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    filter.refuse(ENOSYS, SCMP_SYS(clone3));
    filter.refuse(EPERM, SCMP_SYS(unshare));
    filter.refuse(EPERM, SCMP_SYS(setns));

    // The filesystem view is final: no mounting, moving or changing mounts, no new root.
    for (int call : {SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot),
                     SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(mount_setattr), SCMP_SYS(fsopen),
                     SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick)})
        filter.refuse(EPERM, call);

    for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
        filter.refuse(ENOSYS, call);
    for (int call : {SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)}) filter.refuse(EPERM, call);

    return filter.release();
}

}  // namespace corbelwick::sandbox
