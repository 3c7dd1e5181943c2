#pragma once
// The file actions: folder reads of a directory grant, and the workspace file actions
// (reads, listings, writes, directory creation, chunked binary reads). Handlers of the
// action table (action_table.hpp); each gets its grant or workspace and "path" resolved.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "local_host/actions/action_table.hpp"

namespace corbelwick::local_host {

// Reads and file writes are bounded by this many bytes.
inline constexpr std::size_t kMaxFileActionBytes = 1'048'576;

// "folder.list" / "folder.read": beneath the opened grant root.
HostResult<nlohmann::json> folder_list(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> folder_read(ActionContext const& context, ScopedCall const& call);

// "file.read", "file.list", "file.write", "file.replace", "file.mkdir": beneath the workspace root.
HostResult<nlohmann::json> file_read(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_list(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_write(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_replace(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_mkdir(ActionContext const& context, ScopedCall const& call);

// "file.binary.begin", "file.binary.chunk", "file.binary.close": the chunked reads of
// binary_reads.hpp.
HostResult<nlohmann::json> file_binary_begin(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_binary_chunk(ActionContext const& context, ScopedCall const& call);
HostResult<nlohmann::json> file_binary_close(ActionContext const& context, ScopedCall const& call);

}  // namespace corbelwick::local_host
