#include "local_host/workspace/owner_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

constexpr char kOwnerMarker[] = "owner.json";

HostError ownership_mismatch() {
    return HostError(codes::WORKSPACE_OWNERSHIP_MISMATCH,
                     texts::kOwnershipMismatch);
}

// An existing marker must be a regular file holding exactly `marker`.
HostResult<void> check_existing_marker(int dir, std::string const& marker) {
    struct stat status {};
    if (::fstatat(dir, kOwnerMarker, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
        return ownership_mismatch();
    // Non-blocking, and checked again on the descriptor: a fifo swapped in after the
    // status check must not hang the open (the database lock is held here).
    UniqueFd file(::openat(dir, kOwnerMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ELOOP)
            return ownership_mismatch();
        return last_os_error();
    }
    if (::fstat(file.get(), &status) != 0)
        return last_os_error();
    if (!S_ISREG(status.st_mode))
        return ownership_mismatch();
    std::string content(marker.size() + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return last_os_error();
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    if (content != marker)
        return ownership_mismatch();
    return {};
}

// Writes the marker into a new exclusive `owner.json`, or accepts an identical one.
HostResult<void> write_owner_marker(int dir, std::string const& marker) {
    UniqueFd file(::openat(dir, kOwnerMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        if (errno == EEXIST)
            return check_existing_marker(dir, marker);
        return last_os_error();
    }
    auto written = write_all(file.get(), marker).map_error(HostError::io_from);
    if (written)
        written = full_sync(file.get()).map_error(HostError::io_from);
    if (!written) {
        // Ours and incomplete: leave no half marker that would block every later attempt.
        ::unlinkat(dir, kOwnerMarker, 0);
        return written;
    }
    return {};
}

}  // namespace

std::string owner_marker(WorkspaceRef ref) {
    return "[" + write_json_string(ref.owner) + "," + write_json_string(ref.thread) + "," +
           write_json_string(ref.workspace_id) + "]";
}

HostResult<void> mark_owner(int dir, WorkspaceRef ref, bool existed) {
    if (existed) {
        struct stat status {};
        if (::fstatat(dir, kOwnerMarker, &status, 0) != 0)
            return HostError(codes::WORKSPACE_OWNERSHIP_MISMATCH,
                             texts::kUnmarkedAllocation);
    }
    return write_owner_marker(dir, owner_marker(ref));
}

}  // namespace corbelwick::local_host
