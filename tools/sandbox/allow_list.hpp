#pragma once
// What a command may reach besides its workspace: one list, which both walls follow.
// The filesystem view shows exactly these paths (and nothing else of the machine), and
// the Landlock rules allow exactly these; a path shown by one wall and refused by the
// other would be a fault in one of them.

#include <span>

namespace corbelwick::sandbox {

enum class Access {
    read_execute,  // a directory tree of programs and libraries
    read,          // a file whose contents may be read
    read_list,     // read files and list directories (/proc, the alternatives' links)
    read_write,    // a device that may be written as well (/dev/null)
};

struct AllowedPath {
    char const* path;
    Access access;
    // /usr must exist; the rest are skipped where this machine has no such path.
    bool required;
    // The TLS files may be links (into a certificate store, for example); what they name
    // is allowed. Every other path counts for itself: a link there stays a link, which
    // resolves into a path allowed on its own, such as /bin into /usr on merged-/usr
    // systems.
    bool follow_links;
};

inline constexpr AllowedPath kSystemPaths[] = {
    // Programs and libraries. On merged-/usr systems the rest are links into /usr.
    {"/usr", Access::read_execute, true, false},
    {"/bin", Access::read_execute, false, false},
    {"/sbin", Access::read_execute, false, false},
    {"/lib", Access::read_execute, false, false},
    {"/lib64", Access::read_execute, false, false},
    {"/lib32", Access::read_execute, false, false},
    {"/etc/ld.so.cache", Access::read, false, false},
    // Debian's alternatives: /usr/bin/cc, awk and others are links through here.
    {"/etc/alternatives", Access::read_list, false, false},
    // Process information, the counterpart of reading system information on other
    // systems. In the view it is a fresh /proc of the command's own PID namespace.
    {"/proc", Access::read_list, false, false},
    {"/dev/null", Access::read_write, true, false},
    {"/dev/urandom", Access::read, false, false},
    {"/dev/random", Access::read, false, false},
    {"/dev/zero", Access::read, false, false},
};

// Only under the command profile (the one with a proxy port).
inline constexpr AllowedPath kTlsPaths[] = {
    {"/etc/ssl/openssl.cnf", Access::read, false, true},
    {"/etc/ssl/certs/ca-certificates.crt", Access::read, false, true},
};

}  // namespace corbelwick::sandbox
