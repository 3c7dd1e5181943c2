// The file actions. Paths are checked as texts first, then used descriptor-relative from
// the workspace root (or the grant root), so a component swapped for a link between the
// check and the use cannot lead outside.

#include "local_host/actions_files.hpp"

#include <sys/stat.h>

#include "common/base64.hpp"
#include "common/unique_fd.hpp"
#include "local_host/files/directory_listing.hpp"
#include "local_host/files/make_directory.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/files/read_limited.hpp"
#include "common/utf8.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/local_host.hpp"
#include "local_host/payload_fields.hpp"

namespace corbelwick::local_host {

namespace {

using nlohmann::json;

json entries_json(std::vector<ListingEntry> const& entries) {
    json files = json::array();
    for (ListingEntry const& e : entries) files.push_back({{"is_dir", e.is_dir}, {"path", e.path}, {"size", e.size}});
    return files;
}

std::string join_components(std::vector<PathComponent> const& components, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < components.size(); ++i) {
        if (!out.empty()) out += '/';
        out += components[i].kind == ComponentKind::parent ? std::string_view("..") : components[i].name;
    }
    return out;
}

// The part of a folder path below the grant root: absolute paths must lie under the
// root (compared component by component); others are already relative.
HostResult<std::string> folder_relative_part(std::filesystem::path const& grant_root, std::string_view path) {
    if (path.empty() || path.front() != '/') return std::string(path);
    std::string const root_text = grant_root.string();
    auto const root_parts = split_path(root_text);
    auto const parts = split_path(path);
    auto const same = [](PathComponent const& a, PathComponent const& b) { return a.kind == b.kind && a.name == b.name; };
    if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin(), same))
        return HostError(codes::PATH_DENIED, texts::kOutsideSelectedFolder);
    std::string relative = join_components(parts, root_parts.size());
    if (!is_valid_utf8(relative)) return HostError(codes::INVALID_PATH, texts::kInvalidPath);
    return relative;
}

HostResult<json> file_read(ActionCall const& call, Workspace const& workspace, std::string_view path) {
    auto bytes = TRY(call.host.read_bytes_limited(call.workspace(workspace.id), path, kMaxFileActionBytes));
    return json{{"content", base64_encode(bytes)}};
}

HostResult<json> file_list(ActionCall const& call, Workspace const& workspace, std::string_view path) {
    auto entries = TRY(list_workspace_path(workspace.root.get(), workspace.path, path, flag(call.payload, "recursive")));
    return json{{"files", entries_json(entries)}};
}

HostResult<json> file_mkdir(Workspace const& workspace, std::string_view path) {
    TRY(make_directory_beneath(workspace.root.get(), workspace.path, path));
    return json{{"created", true}};
}

HostResult<json> file_write(ActionCall const& call, Workspace const& workspace, std::string_view path,
                            bool replace) {
    auto content_text = TRY(required_text(call.payload, "content"));
    auto content = base64_decode(content_text);
    if (!content) return HostError(codes::INVALID_CONTENT, content.error().message);
    if (content->size() > kMaxFileActionBytes) return HostError(codes::FILE_TOO_LARGE, texts::kFileOver1MiB);
    if (replace) TRY(required_text(call.payload, "expected"));
    std::optional<std::string> expected;
    if (auto text = optional_text(call.payload, replace ? "expected" : "expectedContent")) {
        auto decoded = base64_decode(*text);
        if (!decoded) return HostError(codes::INVALID_CONTENT, texts::kInvalidExpectedContent);
        expected = std::move(decoded).value();
    }
    return call.host.write_bytes(call.workspace(workspace.id), path, *content,
                                 expected ? std::optional<std::string_view>(*expected) : std::nullopt);
}

HostResult<json> file_binary_chunk(ActionCall const& call, Workspace const& workspace, std::string_view path) {
    auto offset = count(call.payload, "offset");
    if (!offset) return HostError(codes::INVALID_RANGE, texts::kOffsetRequired);
    auto transfer_id = TRY(required_text(call.payload, "transferId"));
    return call.host.read_binary_chunk(call.workspace(workspace.id), path, transfer_id, *offset);
}

HostResult<json> file_binary_close(ActionCall const& call, Workspace const& workspace) {
    auto transfer_id = TRY(required_text(call.payload, "transferId"));
    return call.host.close_binary_read(call.workspace(workspace.id), transfer_id);
}

}  // namespace

HostResult<json> folder_list(ActionCall const& call, std::string_view grant_id, GrantedDirectory const& grant,
                             std::string_view path) {
    std::filesystem::path const& grant_root = grant.path;
    auto relative = TRY(folder_relative_part(grant_root, path));
    auto target = TRY(checked_path(grant.root.get(), grant_root, relative, true));
    auto entries = TRY(list_granted_directory(grant.root.get(), grant_root, relative));
    // The grant must still be the same directory after the listing, or the listing is dropped.
    TRY(call.host.granted_directory(call.owner, grant_id));
    return json{{"files", entries_json(entries)}, {"path", target.string()}, {"root", grant_root.string()}};
}

HostResult<json> folder_read(ActionCall const& call, std::string_view grant_id, GrantedDirectory const& grant,
                             std::string_view path) {
    auto relative = TRY(folder_relative_part(grant.path, path));
    TRY(checked_path(grant.root.get(), grant.path, relative, true));
    auto const components = normal_components(relative);
    UniqueFd fd = TRY(open_file_beneath(grant.root.get(), components, 0));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return last_os_error();
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1)
        return HostError(codes::FILE_ACCESS_DENIED, texts::kPreviewNotRegular);
    auto bytes = TRY(read_up_to(fd.get(), kMaxFileActionBytes + 1, static_cast<std::size_t>(status.st_size)));
    if (bytes.size() > kMaxFileActionBytes)
        return HostError(codes::FILE_TOO_LARGE, texts::kPreviewOver1MiB);
    TRY(call.host.granted_directory(call.owner, grant_id));
    return json{{"content", base64_encode(bytes)}};
}

std::optional<HostResult<json>> route_file_action(ActionCall const& call, Workspace& workspace,
                                                  std::string_view path) {
    using namespace action_names;
    std::string_view const action = call.action;
    if (action == kFileRead) return file_read(call, workspace, path);
    if (action == kFileList) return file_list(call, workspace, path);
    if (action == kFileWrite || action == kFileReplace) return file_write(call, workspace, path, action == kFileReplace);
    if (action == kFileMkdir) return file_mkdir(workspace, path);
    if (action == kFileBinaryBegin) return call.host.begin_binary_read(call.workspace(workspace.id), path);
    if (action == kFileBinaryChunk) return file_binary_chunk(call, workspace, path);
    if (action == kFileBinaryClose) return file_binary_close(call, workspace);
    return std::nullopt;
}

}  // namespace corbelwick::local_host
