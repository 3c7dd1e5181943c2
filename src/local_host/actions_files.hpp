#pragma once
// The file actions: folder reads of a directory grant, and the workspace file actions
// (reads, listings, writes, directory creation, chunked binary reads).

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/actions.hpp"

namespace corbelwick::local_host {

namespace action_names {
inline constexpr std::string_view kFileRead = "file.read";
inline constexpr std::string_view kFileList = "file.list";
inline constexpr std::string_view kFileWrite = "file.write";
inline constexpr std::string_view kFileReplace = "file.replace";
inline constexpr std::string_view kFileMkdir = "file.mkdir";
inline constexpr std::string_view kFileBinaryBegin = "file.binary.begin";
inline constexpr std::string_view kFileBinaryChunk = "file.binary.chunk";
inline constexpr std::string_view kFileBinaryClose = "file.binary.close";
}  // namespace action_names

// Reads and file writes are bounded by this many bytes.
inline constexpr std::size_t kMaxFileActionBytes = 1'048'576;

// "folder.list" / "folder.read" beneath the opened grant root, for the payload's "path".
HostResult<nlohmann::json> folder_list(ActionCall const& call, std::string_view grant_id,
                                       GrantedDirectory const& grant, std::string_view path);
HostResult<nlohmann::json> folder_read(ActionCall const& call, std::string_view grant_id,
                                       GrantedDirectory const& grant, std::string_view path);

// Runs the workspace file action named by `call.action`, or nullopt when the name is not
// a file action.
std::optional<HostResult<nlohmann::json>> route_file_action(ActionCall const& call, Workspace& workspace,
                                                            std::string_view path);

}  // namespace corbelwick::local_host
