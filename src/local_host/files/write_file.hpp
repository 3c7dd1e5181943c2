#pragma once
// Creating or replacing one file beneath a workspace root. An existing file is replaced
// only when the caller shows its current bytes exactly; its old bytes are kept as a
// backup first. The target always holds either the old or the complete new content.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_host/host_error.hpp"
#include "local_host/workspace_ref.hpp"

namespace corbelwick::local_host {


struct WriteOutcome {
    std::uint64_t bytes = 0;
    std::optional<std::string> backup_id;  // set when an existing file was replaced
};

// The largest file that may be replaced (and so backed up).
inline constexpr std::size_t kMaxReplacedFileBytes = 1'048'576;

// Yields the backup directory, creating it when missing; called only when a backup is due.
using BackupDirectory = std::function<HostResult<std::filesystem::path>()>;

// The steps of a write that touch the disk, for tests that make one of them fail.
enum class WriteStep {
    backup_create, backup_write, backup_sync, sidecar_create, sidecar_write, sidecar_sync, backup_directory_sync,
    temp_create, temp_write, temp_sync, rename, directory_sync,
};
// The errno a step fails with, or 0. Production code passes none.
using WriteFaults = std::function<int(WriteStep)>;

// Writes `content` to `path` (workspace-relative, parents must exist) beneath `root`.
// `expected`: the bytes the caller last read; required to replace an existing file, and
// a file the caller saw must still exist.
HostResult<WriteOutcome> write_file_beneath(std::filesystem::path const& root, std::string_view path,
                                            std::string_view content, std::optional<std::string_view> expected,
                                            WorkspaceRef const& backup_owner, BackupDirectory const& backup_directory,
                                            WriteFaults const& faults = {});
// The same beneath the opened root `root_fd`.
HostResult<WriteOutcome> write_file_beneath(int root_fd, std::string_view path, std::string_view content,
                                            std::optional<std::string_view> expected, WorkspaceRef const& backup_owner,
                                            BackupDirectory const& backup_directory, WriteFaults const& faults = {});

}  // namespace corbelwick::local_host
