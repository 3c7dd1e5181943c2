#include "local_host/files/write_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "common/uuid.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

constexpr char kTempPrefix[] = ".corbelwick-";

// Runs one disk step unless the test hooks make it fail first.
template <class Step>
auto run_step(WriteFaults const& faults, WriteStep step, Step&& body) -> decltype(body()) {
    if (faults) {
        if (int error_number = faults(step); error_number != 0) return Error::from_os(error_number);
    }
    return body();
}

bool same_file_version(struct stat const& a, struct stat const& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whose file the backup is, written into its sidecar.
std::string sidecar_json(WorkspaceRef const& who, std::string_view path) {
    // Members in this fixed order, which is also their sorted order.
    std::string out = "{\"owner\":" + write_json_string(who.owner);
    out += ",\"path\":" + write_json_string(path);
    out += ",\"thread\":" + write_json_string(who.thread);
    out += ",\"workspaceId\":" + write_json_string(who.workspace_id);
    out += "}";
    return out;
}

// Creates `name` in `dir` exclusively with mode 0600, writes `bytes` and syncs it.
Result<void> write_new_durable(int dir, std::string const& name, std::string_view bytes, WriteFaults const& faults,
                               WriteStep create, WriteStep write, WriteStep sync) {
    auto fd = run_step(faults, create, [&] { return create_exclusive(dir, name, 0600); });
    if (!fd) return fd.error();
    TRY(run_step(faults, write, [&] { return write_all(fd->get(), bytes); }));
    TRY(run_step(faults, sync, [&] { return full_sync(fd->get()); }));
    return {};
}

HostResult<std::string> write_backup(std::string_view old_bytes, std::string_view sidecar,
                                     BackupDirectory const& backup_directory, WriteFaults const& faults) {
    std::string id = new_uuid_v4();
    std::filesystem::path dir_path = TRY(backup_directory());
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return last_os_error();
    TRY(write_new_durable(dir.get(), id, old_bytes, faults, WriteStep::backup_create, WriteStep::backup_write,
                          WriteStep::backup_sync)
            .map_error(HostError::io_from));
    TRY(write_new_durable(dir.get(), id + ".json", sidecar, faults, WriteStep::sidecar_create,
                          WriteStep::sidecar_write, WriteStep::sidecar_sync)
            .map_error(HostError::io_from));
    // The backup's names must be as durable as the replacement that follows.
    TRY(run_step(faults, WriteStep::backup_directory_sync, [&] { return sync_directory(dir.get()); })
            .map_error(HostError::io_from));
    return id;
}

struct ExistingTarget {
    struct stat status;
    std::string bytes;
};

}  // namespace

HostResult<WriteOutcome> write_file_beneath(std::filesystem::path const& root, std::string_view path,
                                            std::string_view content, std::optional<std::string_view> expected,
                                            WorkspaceRef const& backup_owner, BackupDirectory const& backup_directory,
                                            WriteFaults const& faults) {
    TRY(safe_components(path));
    UniqueFd root_fd = TRY(open_root_directory(root));
    return write_file_beneath(root_fd.get(), path, content, expected, backup_owner, backup_directory, faults);
}

HostResult<WriteOutcome> write_file_beneath(int root_fd, std::string_view path, std::string_view content,
                                            std::optional<std::string_view> expected, WorkspaceRef const& backup_owner,
                                            BackupDirectory const& backup_directory, WriteFaults const& faults) {
    // safe_components refuses NUL bytes, so no component below can hold one.
    auto components = TRY(safe_components(path));

    // Parents are opened, never created; a link or a non-directory on the way fails.
    std::span<std::string_view const> parents(components.data(), components.size() - 1);
    auto opened = open_directory_chain(root_fd, parents);
    if (!opened) return HostError::from_errno(opened.error().error_number);
    UniqueFd dir = std::move(opened.value());
    std::string const name(components.back());

    std::optional<ExistingTarget> existing;
    {
        UniqueFd target(::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!target) {
            if (errno != ENOENT) return last_os_error();
            if (expected) return HostError(codes::FILE_VERSION_CONFLICT, texts::kPreviousFileRemoved);
        } else {
            ExistingTarget found;
            if (::fstat(target.get(), &found.status) != 0) return last_os_error();
            auto const bounded = [] {
                return HostError(codes::FILE_ACCESS_DENIED, texts::kOnlyBoundedFilesReplaced);
            };
            if (!S_ISREG(found.status.st_mode) || found.status.st_nlink != 1 ||
                static_cast<std::uint64_t>(found.status.st_size) > kMaxReplacedFileBytes)
                return bounded();
            found.bytes = TRY(read_up_to(target.get(), kMaxReplacedFileBytes + 1,
                                         static_cast<std::size_t>(found.status.st_size)));
            // A file that grew past the bound since fstat cannot be backed up whole.
            if (found.bytes.size() > kMaxReplacedFileBytes) return bounded();
            if (!expected || *expected != found.bytes)
                return HostError(codes::FILE_VERSION_CONFLICT, texts::kReadBeforeReplacing);
            existing = std::move(found);
        }
    }

    WriteOutcome outcome;
    outcome.bytes = content.size();
    if (existing)
        outcome.backup_id = TRY(write_backup(existing->bytes, sidecar_json(backup_owner, path), backup_directory, faults));

    std::string const temp_name = kTempPrefix + new_uuid_v4();
    mode_t const mode = existing ? (existing->status.st_mode & 0777) : 0600;
    // create_exclusive sets the mode with fchmod, so the umask does not narrow it.
    auto temp = run_step(faults, WriteStep::temp_create, [&] { return create_exclusive(dir.get(), temp_name, mode); });
    if (!temp) return HostError::io_from(temp.error());

    auto commit = [&]() -> HostResult<WriteOutcome> {
        TRY(run_step(faults, WriteStep::temp_write, [&] { return write_all(temp->get(), content); })
                .map_error(HostError::io_from));
        TRY(run_step(faults, WriteStep::temp_sync, [&] { return full_sync(temp->get()); })
                .map_error(HostError::io_from));
        if (existing) {
            // Someone else may have replaced or changed the file since it was compared;
            // their version must not be overwritten unseen.
            struct stat now {};
            if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_file_version(existing->status, now))
                return HostError(codes::FILE_VERSION_CONFLICT, texts::kReadBeforeReplacing);
        }
        auto renamed = run_step(faults, WriteStep::rename, [&] {
            // A new file must not replace one created by someone else meanwhile.
            return existing ? rename_replace(dir.get(), temp_name, dir.get(), name)
                            : rename_exclusive(dir.get(), temp_name, dir.get(), name);
        });
        TRY(std::move(renamed).map_error(HostError::io_from));
        TRY(run_step(faults, WriteStep::directory_sync, [&] { return sync_directory(dir.get()); })
                .map_error(HostError::io_from));
        return outcome;
    };
    auto result = commit();
    // After a successful rename the temporary name is gone and this changes nothing.
    if (!result) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return result;
}

}  // namespace corbelwick::local_host
