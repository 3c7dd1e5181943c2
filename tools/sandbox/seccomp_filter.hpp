#pragma once
// System calls the command may not make, whatever its files and ports allow: sockets
// other than TCP over IPv4/IPv6, listening, leaving its process group or session, new
// namespaces, mounts of any kind (the filesystem view is final), io_uring (it bypasses
// the checks above) and the kernel keyrings. Where no other wall holds a rule, more:
// see SeccompExtras.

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

// Installs the filter on this process; it is inherited by everything it executes.
Outcome<> apply_seccomp(SeccompExtras extras = {});

}  // namespace corbelwick::sandbox
