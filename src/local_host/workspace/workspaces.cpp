// Workspace bindings: one conversation bound to one workspace, either a granted directory
// or a private one under task-workspaces, checked against its recorded identity on every
// use. Grants are directory_grants.cpp's, the private workspace's marker owner_marker.cpp's.

#include "local_host/workspace/workspaces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/durable_file.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/workspace/directories.hpp"
#include "local_host/workspace/directory_grants.hpp"
#include "local_host/workspace/identifiers.hpp"
#include "local_host/workspace/owner_marker.hpp"

namespace corbelwick::local_host {

namespace {

constexpr char kFilesDir[] = "files";

HostError identity_unverifiable() {
    return HostError(codes::WORKSPACE_REPLACED,
                     texts::kIdentityUnverifiable);
}

std::optional<std::string> to_optional(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Checks a workspace root against the identity recorded for the workspace and returns it
// opened. A missing record, or one without identity (rows from schema version 1), is
// never trusted.
HostResult<UniqueFd> verify_root(sqlite::Database& db, std::string_view workspace_id,
                                 std::filesystem::path const& path) {
    // Opening without following a final link, as a directory, is the real-directory
    // check: a missing path, a link or a file answers "WORKSPACE_MISSING".
    auto directory = TRY(open_directory(path));
    auto actual = TRY(identity_of(directory.get()));

    auto statement = TRY(db.prepare("SELECT root_device,root_inode FROM workspaces WHERE id=?1"));
    TRY(statement.bind({workspace_id}));
    if (!TRY(statement.step()))
        return HostError::database("query returned no rows");
    auto device = TRY(statement.optional_uint64(0));
    auto inode = TRY(statement.optional_uint64(1));
    if (!device || !inode || DirectoryIdentity{*device, *inode} != actual)
        return identity_unverifiable();
    return directory;
}

// Creates task-workspaces/ID (0700) if needed; true when it existed already.
HostResult<bool> make_workspace_dir(int base, std::string const& id) {
    if (::mkdirat(base, id.c_str(), 0700) == 0) {
        auto dir = TRY(open_directory_at(base, id.c_str()));
        if (::fchmod(dir.get(), 0700) != 0)
            return last_os_error();
        return false;
    }
    if (errno != EEXIST)
        return last_os_error();
    struct stat status {};
    if (::fstatat(base, id.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
        return HostError(codes::WORKSPACE_MISSING, texts::kWorkspaceMissing);
    return true;
}

}  // namespace

HostResult<nlohmann::json> workspace_json(Workspace const& workspace) {
    auto path = workspace.path.string();
    if (!is_valid_utf8(path))
        return HostError(codes::INVALID_RESULT, texts::kWorkspacePathNotUtf8);
    return nlohmann::json{{"id", workspace.id}, {"threadId", workspace.thread_id}, {"path", path}};
}

HostResult<Workspace> Workspaces::get(WorkspaceRef ref) {
    return store_.with_database([&](sqlite::Database& db) { return get_locked(db, ref); });
}

HostResult<Workspace> Workspaces::get_locked(sqlite::Database& db, WorkspaceRef ref) {
    auto const [owner, thread, workspace_id] = ref;
    // One snapshot for the three lookups, and one lock instead of three; it only reads,
    // so ending it without commit changes nothing.
    auto snapshot = TRY(sqlite::Transaction::begin_read(db));
    auto found = TRY(db.prepare(
        "SELECT thread_id FROM workspaces WHERE owner_id=?1 AND id=?2 AND thread_id=?3 AND state='ready'"));
    TRY(found.bind({owner, workspace_id, thread}));
    if (!TRY(found.step()))
        return HostError(codes::WORKSPACE_NOT_FOUND, texts::kWorkspaceNotFound);
    auto thread_id = TRY(found.text(0));

    auto selected = TRY(db.prepare("SELECT selected_path FROM workspaces WHERE id=?1"));
    TRY(selected.bind({workspace_id}));
    if (!TRY(selected.step()))
        return HostError::database("query returned no rows");
    auto selected_path = TRY(selected.optional_text(0));

    std::filesystem::path path;
    if (selected_path) {
        path = *selected_path;
        TRY(data_.check_selected_directory(path));
    } else {
        auto base = data_.workspace_base();
        TRY(require_real_directory(base));
        TRY(require_real_directory(base / std::string(workspace_id)));
        path = base / std::string(workspace_id) / kFilesDir;
    }
    auto root = TRY(verify_root(db, workspace_id, path));
    return Workspace{std::string(workspace_id), std::move(thread_id), std::move(path), std::move(root)};
}

HostResult<void> Workspaces::check(std::string_view owner, std::string_view thread,
                                   std::optional<std::string_view> workspace_id,
                                   std::optional<std::string_view> grant_id) {
    TRY(validate_identity(owner));
    TRY(validate_identity(thread));

    // The bound workspace's ID when a binding exists; otherwise the check is done here.
    auto bound = TRY(store_.with_database([&](sqlite::Database& db) -> HostResult<std::optional<std::string>> {
        auto statement = TRY(db.prepare("SELECT id,directory_grant_id FROM workspaces WHERE owner_id=?1 AND thread_id=?2"));
        TRY(statement.bind({owner, thread}));
        if (TRY(statement.step())) {
            auto id = TRY(statement.text(0));
            auto stored_grant = TRY(statement.optional_text(1));
            if ((workspace_id && *workspace_id != id) || stored_grant != to_optional(grant_id))
                return HostError(codes::WORKSPACE_BINDING_IMMUTABLE, texts::kBindingChanged);
            return std::optional<std::string>(std::move(id));
        }
        if (grant_id) {
            auto grant = TRY(find_grant(db, *grant_id, owner));
            if (!grant)
                return grant_unavailable();
            auto directory = TRY(open_granted(data_, *grant));
            TRY(list_once(directory.get()));
        } else {
            auto base = data_.workspace_base();
            TRY(require_real_directory(base));
            auto directory = TRY(open_directory(base));
            TRY(list_once(directory.get()));
        }
        return std::optional<std::string>();
    }));
    if (!bound)
        return {};
    auto workspace = TRY(get({owner, thread, *bound}));
    TRY(list_once(workspace.root.get()));
    return {};
}

HostResult<Workspace> Workspaces::ensure_bound(std::string_view owner, std::string_view thread,
                                               std::optional<std::string_view> workspace_id,
                                               std::optional<std::string_view> grant_id) {
    if (workspace_id && !is_workspace_id(*workspace_id))
        return HostError(codes::INVALID_WORKSPACE_ID, texts::kInvalidWorkspaceId);
    TRY(validate_identity(owner));
    TRY(validate_identity(thread));
    return store_.with_database(
        [&](sqlite::Database& db) { return ensure_locked(db, owner, thread, workspace_id, grant_id); });
}

HostResult<Workspace> Workspaces::ensure_locked(sqlite::Database& db, std::string_view owner,
                                                std::string_view thread,
                                                std::optional<std::string_view> workspace_id,
                                                std::optional<std::string_view> grant_id) {
    // Rolled back on every exit without commit, the read-only successes included.
    auto transaction = TRY(sqlite::Transaction::begin_immediate(db));

    auto binding =
        TRY(db.prepare("SELECT id,directory_grant_id,selected_path FROM workspaces WHERE owner_id=?1 AND thread_id=?2"));
    TRY(binding.bind({owner, thread}));
    if (TRY(binding.step())) {
        auto id = TRY(binding.text(0));
        auto stored_grant = TRY(binding.optional_text(1));
        auto selected_path = TRY(binding.optional_text(2));
        if (workspace_id && *workspace_id != id)
            return HostError(codes::WORKSPACE_BINDING_IMMUTABLE, texts::kBindingElsewhere);
        if (stored_grant != to_optional(grant_id))
            return HostError(codes::LOCAL_WORKSPACE_IMMUTABLE, texts::kDirectoryImmutable);
        if (selected_path) {
            std::filesystem::path path = *selected_path;
            TRY(data_.check_selected_directory(path));
            auto root = TRY(verify_root(db, id, path));
            return Workspace{std::move(id), std::string(thread), std::move(path), std::move(root)};
        }
    }

    if (grant_id) {
        auto grant = TRY(find_grant(db, *grant_id, owner));
        if (!grant)
            return HostError(codes::DIRECTORY_GRANT_DENIED, texts::kChooseWithPicker);
        auto root = TRY(open_granted(data_, *grant));
        auto id = workspace_id ? std::string(*workspace_id) : new_uuid_v4();
        auto path_text = grant->path.string();
        auto device = TRY(sqlite::unsigned_value(grant->identity.device));
        auto inode = TRY(sqlite::unsigned_value(grant->identity.inode));
        TRY(db.execute("INSERT INTO workspaces(id,owner_id,thread_id,state,root_device,root_inode,selected_path,"
                       "directory_grant_id) VALUES(?1,?2,?3,'ready',?4,?5,?6,?7)",
                       {id, owner, thread, device, inode, path_text, *grant_id}));
        TRY(transaction.commit());
        return Workspace{std::move(id), std::string(thread), std::move(grant->path), std::move(root)};
    }

    // A private workspace: the binding is made durable before any directory exists.
    std::string id;
    auto existing = TRY(db.prepare("SELECT id,state FROM workspaces WHERE owner_id=?1 AND thread_id=?2"));
    TRY(existing.bind({owner, thread}));
    if (TRY(existing.step())) {
        id = TRY(existing.text(0));
    } else {
        id = workspace_id ? std::string(*workspace_id) : new_uuid_v4();
        TRY(db.execute("INSERT INTO workspaces(id,owner_id,thread_id,state) VALUES(?1,?2,?3,'provisioning')",
                       {id, owner, thread}));
    }
    TRY(transaction.commit());
    return ensure_private_locked(db, {owner, thread, id});
}

HostResult<Workspace> Workspaces::ensure_private_locked(sqlite::Database& db, WorkspaceRef ref) {
    std::string const id(ref.workspace_id);
    auto transaction = TRY(sqlite::Transaction::begin_immediate(db));
    auto state_query = TRY(db.prepare("SELECT state FROM workspaces WHERE id=?1"));
    TRY(state_query.bind({id}));
    if (!TRY(state_query.step()))
        return HostError::database("query returned no rows");
    auto state = TRY(state_query.text(0));

    auto base_path = data_.workspace_base();
    TRY(require_real_directory(base_path));
    auto dir_path = base_path / id;
    auto files_path = dir_path / kFilesDir;

    if (state == "ready") {
        TRY(require_real_directory(dir_path));
        auto root = TRY(verify_root(db, id, files_path));
        return Workspace{id, std::string(ref.thread), std::move(files_path), std::move(root)};
    }

    // Provisioning: all directory work goes through descriptors of the checked base.
    auto base = TRY(open_directory(base_path));
    bool existed = TRY(make_workspace_dir(base.get(), id));
    auto dir = TRY(open_directory_at(base.get(), id.c_str()));
    TRY(mark_owner(dir.get(), ref, existed));
    if (::mkdirat(dir.get(), kFilesDir, 0700) != 0 && errno != EEXIST)
        return last_os_error();
    auto root = TRY(open_directory_at(dir.get(), kFilesDir));
    TRY(full_sync(dir.get()).map_error(HostError::io_from));
    TRY(full_sync(base.get()).map_error(HostError::io_from));
    auto identity = TRY(identity_of(root.get()));

    auto device = TRY(sqlite::unsigned_value(identity.device));
    auto inode = TRY(sqlite::unsigned_value(identity.inode));
    TRY(db.execute("UPDATE workspaces SET state='ready',root_device=?2,root_inode=?3 WHERE id=?1", {id, device, inode}));
    TRY(transaction.commit());
    return Workspace{id, std::string(ref.thread), std::move(files_path), std::move(root)};
}

}  // namespace corbelwick::local_host
