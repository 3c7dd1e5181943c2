// The file actions. Paths are checked as texts first, then used descriptor-relative from
// the workspace root (or the grant root), so a component swapped for a link between the
// check and the use cannot lead outside.

#include "local_host/actions/file_actions.hpp"

#include <sys/stat.h>

#include "common/base64.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "local_host/actions/payload_fields.hpp"
#include "local_host/files/directory_listing.hpp"
#include "local_host/files/make_directory.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/path_components.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/files/write_file.hpp"
#include "local_host/host_texts.hpp"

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

// "file.write" without an expected content, or with "expectedContent"; "file.replace"
// with "expected", which it requires.
HostResult<json> write(ActionContext const& context, ScopedCall const& call, bool replace) {
    auto const& payload = call.payload();
    auto content_text = TRY(required_text(payload, "content"));
    auto content = base64_decode(content_text);
    if (!content) return HostError(codes::INVALID_CONTENT, content.error().message);
    if (content->size() > kMaxFileActionBytes) return HostError(codes::FILE_TOO_LARGE, texts::kFileOver1MiB);
    if (replace) TRY(required_text(payload, "expected"));
    std::optional<std::string> expected;
    if (auto text = optional_text(payload, replace ? "expected" : "expectedContent")) {
        auto decoded = base64_decode(*text);
        if (!decoded) return HostError(codes::INVALID_CONTENT, texts::kInvalidExpectedContent);
        expected = std::move(decoded).value();
    }
    auto outcome = TRY(write_file_beneath(call.workspace->root.get(), call.path, *content,
                                          expected ? std::optional<std::string_view>(*expected) : std::nullopt,
                                          call.workspace_ref(), [&] { return context.workspaces.backup_base(); }));
    return json{{"backupId", outcome.backup_id ? json(*outcome.backup_id) : json(nullptr)}, {"bytes", outcome.bytes}};
}

}  // namespace

HostResult<json> folder_list(ActionContext const& context, ScopedCall const& call) {
    auto const& grant = *call.folder;
    auto const path = call.path;
    std::filesystem::path const& grant_root = grant.path;
    auto relative = TRY(folder_relative_part(grant_root, path));
    auto target = TRY(checked_path(grant.root.get(), grant_root, relative, true));
    auto entries = TRY(list_granted_directory(grant.root.get(), grant_root, relative));
    // The grant must still be the same directory after the listing, or the listing is dropped.
    TRY(context.grants.granted_directory(call.call.owner, call.folder_id));
    return json{{"files", entries_json(entries)}, {"path", target.string()}, {"root", grant_root.string()}};
}

HostResult<json> folder_read(ActionContext const& context, ScopedCall const& call) {
    auto const& grant = *call.folder;
    auto relative = TRY(folder_relative_part(grant.path, call.path));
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
    TRY(context.grants.granted_directory(call.call.owner, call.folder_id));
    return json{{"content", base64_encode(bytes)}};
}

HostResult<json> file_read(ActionContext const&, ScopedCall const& call) {
    auto bytes = TRY(read_file_limited(call.workspace->root.get(), call.path, kMaxFileActionBytes));
    return json{{"content", base64_encode(bytes)}};
}

HostResult<json> file_list(ActionContext const&, ScopedCall const& call) {
    auto entries = TRY(list_workspace_path(call.workspace->root.get(), call.workspace->path, call.path,
                                           flag(call.payload(), "recursive")));
    return json{{"files", entries_json(entries)}};
}

HostResult<json> file_write(ActionContext const& context, ScopedCall const& call) {
    return write(context, call, false);
}

HostResult<json> file_replace(ActionContext const& context, ScopedCall const& call) {
    return write(context, call, true);
}

HostResult<json> file_mkdir(ActionContext const&, ScopedCall const& call) {
    TRY(make_directory_beneath(call.workspace->root.get(), call.workspace->path, call.path));
    return json{{"created", true}};
}

HostResult<json> file_binary_begin(ActionContext const& context, ScopedCall const& call) {
    int const root = call.workspace->root.get();
    return context.binary_reads.begin({call.workspace_ref(), call.path}, [&] {
        return read_file_limited(root, call.path, binary_read_limits::kMaxFileBytes);
    });
}

HostResult<json> file_binary_chunk(ActionContext const& context, ScopedCall const& call) {
    auto offset = count(call.payload(), "offset");
    if (!offset) return HostError(codes::INVALID_RANGE, texts::kOffsetRequired);
    auto transfer_id = TRY(required_text(call.payload(), "transferId"));
    return context.binary_reads.chunk({call.workspace_ref(), call.path}, transfer_id, *offset);
}

HostResult<json> file_binary_close(ActionContext const& context, ScopedCall const& call) {
    auto transfer_id = TRY(required_text(call.payload(), "transferId"));
    return context.binary_reads.close({call.workspace_ref(), {}}, transfer_id);
}

}  // namespace corbelwick::local_host
