#include "signal_filter.hpp"

#include <asm-generic/sockios.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace corbelwick::sandbox {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the signal filter knows the system call numbers of x86-64 and arm64 only"
#endif
static_assert(std::endian::native == std::endian::little, "argument words are read at their low half");

// pidfd_send_signal's flag (Linux 6.9) that sends to the whole group of the pidfd's process.
constexpr std::uint32_t kPidfdSignalProcessGroup = 1U << 2;
#ifndef F_SETOWN_EX
constexpr std::uint32_t F_SETOWN_EX = 15;
#endif

// The kernel reads these arguments as 32-bit values (pid_t, int, unsigned int): only the
// low half of the register counts, so only the low half is compared (a value with upper
// bits set is the same target to the kernel).
constexpr std::uint32_t low_half(int argument) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * argument);
}

// Instructions with named jump targets, resolved when the program is complete. Jumps go
// forward only (as BPF requires), by at most 255 instructions: this program is short.
class Assembler {
public:
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(std::uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // To `yes` when the loaded word equals `k` (BPF_JEQ) or shares a bit with it
    // (BPF_JSET), else to `no`; an empty label is the next instruction.
    void jump(std::uint16_t test, std::uint32_t k, std::string_view yes, std::string_view no) {
        jumps_.push_back({code_.size(), std::string(yes), std::string(no)});
        code_.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, k, 0, 0));
    }
    void place(std::string_view label) { labels_.emplace_back(std::string(label), code_.size()); }

    std::vector<sock_filter> finish() {
        for (auto const& j : jumps_) {
            code_[j.at].jt = offset(j.at, j.yes);
            code_[j.at].jf = offset(j.at, j.no);
        }
        return std::move(code_);
    }

private:
    struct Jump {
        std::size_t at;
        std::string yes;
        std::string no;
    };
    std::uint8_t offset(std::size_t from, std::string const& to) const {
        if (to.empty()) return 0;
        for (auto const& [name, at] : labels_)
            if (name == to) return static_cast<std::uint8_t>(at - (from + 1));
        return 0;  // not reached: every label used is placed below its jumps
    }

    std::vector<sock_filter> code_;
    std::vector<Jump> jumps_;
    std::vector<std::pair<std::string, std::size_t>> labels_;
};

constexpr std::uint32_t kNegative = 0x80000000;

}  // namespace

std::vector<sock_filter> group_signal_program(pid_t own_group) {
    // The own group as kill(2) and F_SETOWN name it: its negative id, in the low half.
    auto const own = static_cast<std::uint32_t>(-static_cast<std::int64_t>(own_group));
    Assembler a;
    a.load(offsetof(seccomp_data, arch));
    // Calls of another architecture are the main filter's to judge (it ends them).
    a.jump(BPF_JEQ, kArch, "", "allow");
    a.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // x32 calls carry this bit; the main filter ends them, and nothing of them passes here.
    a.jump(BPF_JSET, 0x40000000, "deny", "");
#endif
    a.jump(BPF_JEQ, SYS_kill, "kill", "");
    a.jump(BPF_JEQ, SYS_pidfd_send_signal, "pidfd", "");
    a.jump(BPF_JEQ, SYS_fcntl, "fcntl", "");
    a.jump(BPF_JEQ, SYS_ioctl, "ioctl", "allow");

    a.place("kill");  // kill(pid, signal): -1 is every process, another negative a group
    a.load(low_half(0));
    a.jump(BPF_JEQ, 0xFFFFFFFF, "deny", "");
    a.jump(BPF_JSET, kNegative, "group", "allow");

    a.place("pidfd");  // pidfd_send_signal(pidfd, signal, info, flags)
    a.load(low_half(3));
    a.jump(BPF_JSET, kPidfdSignalProcessGroup, "deny", "allow");

    a.place("fcntl");  // fcntl(fd, command, argument)
    a.load(low_half(1));
    a.jump(BPF_JEQ, F_SETOWN_EX, "deny", "");
    a.jump(BPF_JEQ, F_SETOWN, "", "allow");
    a.load(low_half(2));
    a.jump(BPF_JSET, kNegative, "group", "allow");

    a.place("ioctl");  // ioctl(fd, request, pointer to the owner)
    a.load(low_half(1));
    a.jump(BPF_JEQ, FIOSETOWN, "deny", "");
    a.jump(BPF_JEQ, SIOCSPGRP, "deny", "allow");

    a.place("group");  // a negative id: only the command's own group
    a.jump(BPF_JEQ, own, "allow", "deny");
    a.place("deny");
    a.ret(SECCOMP_RET_ERRNO | EPERM);
    a.place("allow");
    a.ret(SECCOMP_RET_ALLOW);
    return a.finish();
}

Result<void> apply_group_signal_filter() {
    auto program = group_signal_program(::getpgrp());
    sock_fprog loaded{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded, 0, 0) != 0)
        return failure("loading the signal filter");
    return {};
}

}  // namespace corbelwick::sandbox
