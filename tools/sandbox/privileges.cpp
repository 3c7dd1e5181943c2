#include "privileges.hpp"

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::sandbox {
namespace {

struct CapabilitySets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool holds_any_capability(CapabilitySets const& sets) {
    for (auto const& d : sets.data)
        if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0) return true;
    return false;
}

Result<void> clear_capability_sets() {
    CapabilitySets none;
    if (::syscall(SYS_capset, &none.header, none.data) != 0) return failure("capset");
    CapabilitySets check;
    if (::syscall(SYS_capget, &check.header, check.data) != 0) return failure("capget");
    if (holds_any_capability(check)) return Error("capabilities are still held after dropping them");
    return {};
}

}  // namespace

Result<void> close_inherited_descriptors() {
    constexpr int kFirst = program_line::kDescriptor + 1;
    if (::syscall(SYS_close_range, unsigned{kFirst}, ~0U, 0U) == 0) return {};
    if (errno != ENOSYS) return failure("close_range");
    long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = kFirst; fd < (max > 0 ? max : 65536); ++fd) ::close(static_cast<int>(fd));
    return {};
}

Result<void> drop_capabilities() {
    CapabilitySets sets;
    if (::syscall(SYS_capget, &sets.header, sets.data) != 0) return failure("capget");
    bool privileged = ::geteuid() == 0 || holds_any_capability(sets);

    // Ambient capabilities can be cleared without privileges; do it in every case.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failure("clearing the ambient capabilities");
    if (!privileged) return {};

    // Not uid 0, executing the shell gives nothing back and clearing the sets needs no
    // capability: where the capabilities are held in name only (a user namespace that
    // AppArmor left powerless), the steps that need them may fail.
    auto held_in_name_only = [] {
        uid_t real = 0, effective = 0, saved = 0;
        return errno == EPERM && ::getresuid(&real, &effective, &saved) == 0 && real != 0 && effective != 0 &&
               saved != 0;
    };

    // Securebits first: they need CAP_SETPCAP, which is dropped below. Locked, they keep
    // uid 0 from getting capabilities back when it executes the shell.
    unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                         SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                         SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (::prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) {
        if (held_in_name_only()) return clear_capability_sets();
        return failure("locking the securebits");
    }

    for (unsigned long cap = 0; cap < 64; ++cap) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
        if (errno == EINVAL) break;  // past the last capability this kernel knows
        if (held_in_name_only()) break;
        return failure("dropping the bounding set");
    }

    return clear_capability_sets();
}

Result<void> forbid_new_privileges() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failure("no_new_privs");
    rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return failure("RLIMIT_CORE");
    return {};
}

}  // namespace corbelwick::sandbox
