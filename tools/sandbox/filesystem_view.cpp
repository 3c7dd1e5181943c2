#include "filesystem_view.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace corbelwick::sandbox {
namespace {

std::string failure(char const* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> enter_filesystem_view(SandboxPolicy const&) {
    if (::unshare(CLONE_NEWNS) != 0) return failure("making a mount namespace");
    // The mounts are copies of the original namespace's, still propagating to them: made
    // private first, so that nothing mounted here reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("making the mounts private");
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return failure("mounting /proc");
    return std::nullopt;
}

}  // namespace corbelwick::sandbox
