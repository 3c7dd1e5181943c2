#include "local_host/workspace/directories.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {
HostError workspace_missing() { return HostError(codes::WORKSPACE_MISSING, texts::kWorkspaceMissing); }

HostResult<UniqueFd> finish_open(int fd) {
    if (fd >= 0)
        return UniqueFd(fd);
    int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ELOOP)
        return workspace_missing();
    return HostError::from_errno(error);
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}  // namespace

HostResult<void> require_real_directory(std::filesystem::path const& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return workspace_missing();
    return {};
}

HostResult<void> private_dir(std::filesystem::path const& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return last_os_error();
    return require_real_directory(path);
}

HostResult<DirectoryIdentity> root_identity(std::filesystem::path const& path) {
    TRY(require_real_directory(path));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return last_os_error();
    return DirectoryIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

HostResult<UniqueFd> open_directory(std::filesystem::path const& path) {
    return finish_open(::open(path.c_str(), kDirectoryFlags));
}

HostResult<UniqueFd> open_directory_at(int parent, char const* name) {
    return finish_open(::openat(parent, name, kDirectoryFlags));
}

HostResult<DirectoryIdentity> identity_of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return last_os_error();
    return DirectoryIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

HostResult<void> list_once(int directory_fd) {
    // One read of entries straight from the descriptor; a DIR stream would cost a
    // duplicate descriptor, a seek and a close on every check.
    alignas(8) char buffer[1024];
    while (::getdents64(directory_fd, buffer, sizeof buffer) < 0) {
        if (errno != EINTR)
            return last_os_error();
    }
    return {};
}

}  // namespace corbelwick::local_host
