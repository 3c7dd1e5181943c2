#pragma once
// System calls the command may not make, whatever its files and ports allow: sockets
// other than TCP over IPv4/IPv6, listening, leaving its process group or session, new
// namespaces, mounts of any kind (the filesystem view is final), io_uring (it bypasses
// the checks above) and the kernel keyrings.

#include <optional>
#include <string>

namespace corbelwick::sandbox {

// Installs the filter on this process; it is inherited by everything it executes.
std::optional<std::string> apply_seccomp();

}  // namespace corbelwick::sandbox
