// The LocalHost operations on workspace files: each resolves the workspace (under the
// database mutex, released again) and then works beneath its opened root.

#include "local_host/binary_reads.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/files/write_file.hpp"
#include "local_host/local_host.hpp"

namespace corbelwick::local_host {

HostResult<std::string> LocalHost::read_bytes_limited(WorkspaceRef ref, std::string_view path, std::size_t limit) {
    auto workspace = TRY(get_workspace(ref));
    return read_file_limited(workspace.root.get(), path, limit);
}

HostResult<Json> LocalHost::write_bytes(WorkspaceRef ref, std::string_view path, std::string_view content,
                                        std::optional<std::string_view> expected) {
    auto workspace = TRY(get_workspace(ref));
    auto outcome = TRY(write_file_beneath(workspace.root.get(), path, content, expected, ref,
                                          [this] { return backup_base(); }));
    return Json{{"backupId", outcome.backup_id ? Json(*outcome.backup_id) : Json(nullptr)}, {"bytes", outcome.bytes}};
}

HostResult<Json> LocalHost::begin_binary_read(WorkspaceRef ref, std::string_view path) {
    // The read (and with it the workspace lookup's database lock) happens inside the
    // transfer mutex: transfer mutex first, database second.
    return binary_reads_.begin({ref, path},
                               [&] { return read_bytes_limited(ref, path, binary_read_limits::kMaxFileBytes); });
}

HostResult<Json> LocalHost::read_binary_chunk(WorkspaceRef ref, std::string_view path, std::string_view transfer_id,
                                              std::uint64_t offset) {
    TRY(get_workspace(ref));
    return binary_reads_.chunk({ref, path}, transfer_id, offset);
}

HostResult<Json> LocalHost::close_binary_read(WorkspaceRef ref, std::string_view transfer_id) {
    TRY(get_workspace(ref));
    return binary_reads_.close({ref, {}}, transfer_id);
}

}  // namespace corbelwick::local_host
