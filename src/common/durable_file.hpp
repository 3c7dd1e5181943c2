#pragma once
// Durable file operations: sync, exclusive create, exclusive rename, atomic replace.
//
// Every failure is an Error made with Error::from_os: its text is the system's
// description plus the number ("File exists (os error 17)") and `os_code` holds the
// errno, so callers can both show it ("LOCAL_IO_ERROR: ...") and branch on it.
//
// On Linux the full-durability sync is fsync(2) (retried when interrupted); a file's new
// name is durable only once its directory has been synced too.

#include "common/result.hpp"
#include "common/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corbelwick {

// Flushes the file's data and metadata to stable storage; retried on EINTR.
Result<void> full_sync(int fd);

// Syncs a directory so the names created, renamed or removed in it are durable.
Result<void> sync_directory(int dirfd);
Result<void> sync_directory(std::filesystem::path const& dir);

// Creates `name` in `dirfd` (AT_FDCWD allowed) with O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|
// O_CLOEXEC; an existing name (a link included) fails with EEXIST. The permission bits
// are then set to exactly `mode` with fchmod, so the process umask neither narrows nor
// widens them. On a failure after the create, the new file is unlinked again.
Result<UniqueFd> create_exclusive(int dirfd, std::string const& name, mode_t mode);

// Writes all of `bytes` at the descriptor's offset, resuming after short writes and
// EINTR.
Result<void> write_all(int fd, std::string_view bytes);

// Renames old -> new only if `new` does not exist (EEXIST otherwise), atomically:
// renameat2(RENAME_NOREPLACE). Where the file system does not support that flag
// (EINVAL/ENOSYS), falls back to link + unlink, which is just as exclusive; the old
// name briefly has a second link then, and if the unlink fails the file keeps both
// names (the call still fails, with the unlink's error).
Result<void> rename_exclusive(int olddirfd, std::string const& oldname, int newdirfd,
                              std::string const& newname);

// The fallback of rename_exclusive on its own (link, then unlink the old name); public so
// tests reach it on file systems that support RENAME_NOREPLACE.
Result<void> rename_exclusive_by_link(int olddirfd, std::string const& oldname, int newdirfd,
                                      std::string const& newname);

// renameat(2): replaces `new` if it exists, atomically. A link at `new` is replaced
// itself; its target is never touched.
Result<void> rename_replace(int olddirfd, std::string const& oldname, int newdirfd,
                            std::string const& newname);

// Produces a fresh candidate name for a temporary file; called again when a name exists.
using TempName = std::function<std::string()>;
// ".tmp" + six random letters and digits.
TempName temp_name_random_alnum(std::string prefix = ".tmp", std::size_t count = 6);
// prefix + a fresh lower-case UUID v4, e.g. ".corbelwick-" + UUID.
TempName temp_name_uuid(std::string prefix);

struct ReplaceOptions {
    // Exact permission bits of the new file (set with fchmod, umask not applied).
    mode_t mode = 0600;
    // How temporary names are drawn; a name that exists is never reused.
    TempName temp_name = temp_name_random_alnum();
    // How many names to try before giving up with EEXIST.
    int max_attempts = 100;
    // Rename with RENAME_NOREPLACE: fail with EEXIST if the target exists.
    bool exclusive = false;
};

// Replaces the file `target` with `bytes` so that readers and a crash see either the old
// content or the new one, never a mix:
//   1. create a temporary file in target's own directory, exclusively, mode exact;
//   2. write all bytes; 3. sync it; 4. rename it over target; 5. sync the directory.
// On any failure the temporary file is removed and the target is left as it was (if the
// failure is in step 5 the new content is in place but its durability unknown; the call
// still reports the error). The parent directory must exist. If target's last component
// is a symbolic link, the link itself is replaced by the new file (its target is never
// written); a directory at target makes the rename fail (EISDIR) and nothing changes.
Result<void> replace_file_atomically(std::filesystem::path const& target,
                                     std::string_view bytes, ReplaceOptions const& options);

// The same with a directory descriptor and a single-component name (descriptor-relative
// callers that have already checked the directory).
Result<void> replace_file_atomically_at(int dirfd, std::string const& name,
                                        std::string_view bytes, ReplaceOptions const& options);

// Creates the directory and every missing ancestor with `mode` (reduced by the umask as
// mkdir(2) does); a directory that already exists is fine.
Result<void> create_directories(std::filesystem::path const& dir, mode_t mode = 0777);

// Hook for tests: lets a test make one step fail without root-proof permission tricks.
// Production code never sets it.
enum class DurableStep { create, write, sync_file, rename, sync_directory };
using DurableFaultInjector = std::function<int(DurableStep)>;  // errno to fail with, or 0
Result<void> replace_file_atomically_at(int dirfd, std::string const& name,
                                        std::string_view bytes, ReplaceOptions const& options,
                                        DurableFaultInjector const& inject);

}  // namespace corbelwick
