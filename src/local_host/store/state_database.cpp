#include "local_host/store/state_database.hpp"

#include <sys/stat.h>

#include <set>
#include <string>

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

namespace {

constexpr char kPragmas[] = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

// Both first batches commit on their own and leave version 2; the migration to 4 follows.
constexpr char kVersion0Batch[] =
    "BEGIN IMMEDIATE;\n"
    "        CREATE TABLE IF NOT EXISTS workspaces (\n"
    "        id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL,\n"
    "        state TEXT NOT NULL CHECK (state IN ('provisioning','ready')),\n"
    "        root_device INTEGER, root_inode INTEGER,\n"
    "        UNIQUE(owner_id, thread_id));\n"
    "        PRAGMA user_version=2;\n"
    "        COMMIT;";

constexpr char kVersion1Batch[] =
    "BEGIN IMMEDIATE;\n"
    "        ALTER TABLE workspaces ADD COLUMN root_device INTEGER;\n"
    "        ALTER TABLE workspaces ADD COLUMN root_inode INTEGER;\n"
    "        PRAGMA user_version=2; COMMIT;";

constexpr char kCreateDirectoryGrants[] =
    "CREATE TABLE IF NOT EXISTS directory_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, path TEXT NOT NULL, "
    "root_device INTEGER NOT NULL, root_inode INTEGER NOT NULL);";

struct AddedColumn {
    char const* name;
    char const* statement;
};
constexpr AddedColumn kAddedColumns[] = {
    {"selected_path", "ALTER TABLE workspaces ADD COLUMN selected_path TEXT;"},
    {"directory_grant_id", "ALTER TABLE workspaces ADD COLUMN directory_grant_id TEXT;"},
};

constexpr char kHasFolderGrants[] =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='folder_grants')";
constexpr char kFolderGrantConflict[] =
    "SELECT EXISTS(SELECT 1 FROM folder_grants f JOIN directory_grants d ON d.id=f.id WHERE f.owner_id IS NOT "
    "d.owner_id OR f.path IS NOT d.path OR f.root_device IS NOT d.root_device OR f.root_inode IS NOT d.root_inode)";
constexpr char kCopyFolderGrants[] =
    "INSERT OR IGNORE INTO directory_grants SELECT id,owner_id,path,root_device,root_inode FROM folder_grants;";
constexpr char kBindingConflict[] =
    "SELECT EXISTS(SELECT 1 FROM workspaces WHERE (selected_path IS NOT NULL AND attached_path IS NOT NULL AND "
    "selected_path IS NOT attached_path) OR (directory_grant_id IS NOT NULL AND folder_id IS NOT NULL AND "
    "directory_grant_id IS NOT folder_id))";
constexpr char kCopyBindings[] =
    "UPDATE workspaces SET "
    "selected_path=COALESCE(selected_path,attached_path),directory_grant_id=COALESCE(directory_grant_id,folder_id);";

HostResult<bool> query_boolean(sqlite::Database& db, char const* sql) {
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind({}));
    if (!TRY(statement.step()))
        return HostError::database("query returned no rows");
    return TRY(statement.boolean(0));
}

HostResult<std::int64_t> user_version(sqlite::Database& db) {
    auto statement = TRY(db.prepare("PRAGMA user_version"));
    TRY(statement.bind({}));
    if (!TRY(statement.step()))
        return HostError::database("query returned no rows");
    return TRY(statement.int64(0));
}

HostResult<std::set<std::string>> workspace_columns(sqlite::Database& db) {
    auto statement = TRY(db.prepare("PRAGMA table_info(workspaces)"));
    TRY(statement.bind({}));
    std::set<std::string> names;
    while (TRY(statement.step()))
        names.insert(TRY(statement.text(1)));
    return names;
}

HostResult<void> migrate_to_version_4(sqlite::Database& db) {
    auto transaction = TRY(sqlite::Transaction::begin_immediate(db));
    // Collected before any column is added: the legacy copy below depends on what the
    // older schema had.
    auto const columns = TRY(workspace_columns(db));
    TRY(db.execute_batch(kCreateDirectoryGrants));
    for (auto const& column : kAddedColumns)
        if (!columns.contains(column.name))
            TRY(db.execute_batch(column.statement));

    if (TRY(query_boolean(db, kHasFolderGrants))) {
        if (TRY(query_boolean(db, kFolderGrantConflict)))
            return HostError(codes::DIRECTORY_MIGRATION_CONFLICT, texts::kGrantMigrationConflict);
        TRY(db.execute_batch(kCopyFolderGrants));
    }
    if (columns.contains("attached_path") && columns.contains("folder_id")) {
        if (TRY(query_boolean(db, kBindingConflict)))
            return HostError(codes::DIRECTORY_MIGRATION_CONFLICT, texts::kBindingMigrationConflict);
        TRY(db.execute_batch(kCopyBindings));
    }
    TRY(db.execute_batch("PRAGMA user_version=4;"));
    TRY(transaction.commit());
    return {};
}

HostResult<void> prepare_schema(sqlite::Database& db) {
    TRY(db.busy_timeout(5000));
    TRY(db.execute_batch(kPragmas));
    std::int64_t version = TRY(user_version(db));
    if (version > kStateSchemaVersion)
        return HostError(codes::DATABASE_VERSION_UNSUPPORTED, texts::kDatabaseVersionUnsupported);
    if (version == kStateSchemaVersion)
        return {};
    if (version == 0)
        TRY(db.execute_batch(kVersion0Batch));
    else if (version == 1)
        TRY(db.execute_batch(kVersion1Batch));
    // 2, 3 and (never written by us) negative versions migrate from here.
    return migrate_to_version_4(db);
}

}  // namespace

HostResult<sqlite::Database> open_state_database(std::filesystem::path const& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return HostError(codes::UNSAFE_DATABASE_PATH, texts::kUnsafeDatabasePath);

    // NOFOLLOW closes the gap between the check above and the open: a link put there
    // in between is refused by SQLite itself.
    auto db = TRY(sqlite::Database::open(
        path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_NOFOLLOW));
    auto prepared = prepare_schema(db);
    if (!prepared) {
        // A batch that failed half-way may leave its transaction open.
        if (db.in_transaction())
            (void)db.execute_batch("ROLLBACK");
        return std::move(prepared).error();
    }
    return db;
}

}  // namespace corbelwick::local_host
