#pragma once
// System calls the command may not make, whatever its files and ports allow: sockets
// other than TCP over IPv4/IPv6, listening, leaving its process group or session, new
// namespaces, mounts of any kind (the filesystem view is final), io_uring (it bypasses
// the checks above) and the kernel keyrings. Where no other wall holds a rule, more:
// see SeccompExtras.
//
// The rules are written with libseccomp (seccomp_rules.cpp) and compiled into BPF
// programs when the launcher is built (seccomp_compiler.cpp), one for each combination
// of extras: a command only loads its program, which costs a fraction of building it.

#include <cstddef>

#include "outcome.hpp"

namespace corbelwick::sandbox {

// Rules that seccomp holds only where no stronger wall does (walls.hpp).
struct SeccompExtras {
    // No IPv4 or IPv6 socket either: the command has no network at all.
    bool no_network = false;
    // No truncate(2) and no read-only open that truncates, which Landlock refuses only
    // from ABI 3 on: outside a filesystem view they could empty any file the user owns.
    bool no_truncation_by_path = false;
};

// The compiled programs, numbered by their extras.
inline constexpr std::size_t kSeccompVariants = 4;
constexpr std::size_t seccomp_variant(SeccompExtras extras) {
    return (extras.no_network ? 2 : 0) + (extras.no_truncation_by_path ? 1 : 0);
}
constexpr SeccompExtras seccomp_extras(std::size_t variant) {
    return {.no_network = (variant & 2) != 0, .no_truncation_by_path = (variant & 1) != 0};
}

// Installs the filter on this process; it is inherited by everything it executes. The
// process must have no_new_privs already (privileges.hpp).
Result<void> apply_seccomp(SeccompExtras extras = {});

}  // namespace corbelwick::sandbox
