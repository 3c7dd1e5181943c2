// Directory grants: recording a directory the user picked with its identity, and reaching
// it again only while it is still that directory.

#include "local_host/workspace/directory_grants.hpp"

#include <system_error>

#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/workspace/identifiers.hpp"

namespace corbelwick::local_host {

namespace {

HostError selected_directory_replaced() {
    return HostError(codes::WORKSPACE_REPLACED, texts::kSelectedDirectoryReplaced);
}

HostResult<void> insert_grant(sqlite::Database& db, std::string const& id, std::string_view owner,
                              std::string const& path_text, DirectoryIdentity identity) {
    auto device = TRY(sqlite::unsigned_value(identity.device));
    auto inode = TRY(sqlite::unsigned_value(identity.inode));
    TRY(db.execute("INSERT INTO directory_grants(id,owner_id,path,root_device,root_inode) VALUES(?1,?2,?3,?4,?5)",
                   {id, owner, path_text, device, inode}));
    return {};
}

}  // namespace

HostError grant_unavailable() {
    return HostError(codes::DIRECTORY_GRANT_DENIED, texts::kGrantUnavailable);
}

HostResult<std::optional<GrantRow>> find_grant(sqlite::Database& db, std::string_view grant_id,
                                               std::string_view owner) {
    auto statement =
        TRY(db.prepare("SELECT path,root_device,root_inode FROM directory_grants WHERE id=?1 AND owner_id=?2"));
    TRY(statement.bind({grant_id, owner}));
    if (!TRY(statement.step()))
        return std::optional<GrantRow>();
    GrantRow row{TRY(statement.text(0)), {TRY(statement.uint64(1)), TRY(statement.uint64(2))}};
    return std::optional<GrantRow>(std::move(row));
}

// Opens a granted directory after checking it against the grant's recorded identity.
HostResult<UniqueFd> open_granted(DataDirectory const& data, GrantRow const& grant) {
    TRY(data.check_selected_directory(grant.path));
    TRY(require_real_directory(grant.path));
    auto directory = TRY(open_directory(grant.path));
    if (TRY(identity_of(directory.get())) != grant.identity)
        return selected_directory_replaced();
    return directory;
}

HostResult<DirectoryGrant> DirectoryGrants::grant(std::string_view owner, std::filesystem::path const& path) {
    TRY(validate_identity(owner));
    TRY(require_real_directory(path));
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return HostError::from_error_code(error);
    TRY(data_.check_selected_directory(canonical));
    // Stored with replacement characters, the path would name another directory and the
    // grant could never be opened: refused before anything is recorded.
    if (!is_valid_utf8(canonical.string()))
        return HostError(codes::INVALID_PATH, texts::kNonUtf8Path);
    auto identity = TRY(root_identity(canonical));
    auto id = new_uuid_v4();
    auto path_text = canonical.string();
    TRY(store_.with_database([&](sqlite::Database& db) { return insert_grant(db, id, owner, path_text, identity); }));
    return DirectoryGrant{std::move(id), std::move(canonical)};
}

HostResult<nlohmann::json> DirectoryGrants::register_folder(std::string_view owner, std::filesystem::path const& path) {
    auto grant = TRY(this->grant(owner, path));
    auto path_text = grant.path.string();
    return nlohmann::json{{"id", grant.id}, {"name", to_valid_utf8(grant.path.filename().string())}, {"path", path_text}};
}

HostResult<std::filesystem::path> DirectoryGrants::granted_directory(std::string_view owner, std::string_view grant_id) {
    auto granted = TRY(open(owner, grant_id));
    return std::move(granted.path);
}

HostResult<GrantedDirectory> DirectoryGrants::open(std::string_view owner, std::string_view grant_id) {
    return store_.with_database([&](sqlite::Database& db) -> HostResult<GrantedDirectory> {
        auto grant = TRY(find_grant(db, grant_id, owner));
        if (!grant)
            return grant_unavailable();
        auto root = TRY(open_granted(data_, *grant));
        return GrantedDirectory{grant->path, std::move(root)};
    });
}

}  // namespace corbelwick::local_host
