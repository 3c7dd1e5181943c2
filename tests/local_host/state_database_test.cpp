#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "local_host_test_support.hpp"

namespace corbelwick::local_host {
namespace {

using testing::database_file;
using testing::open_host;
using testing::outcome;
using testing::RawDatabase;
using testing::TempDir;

// Creates the data directory's layout by hand and runs `sql` on a fresh database file, so
// the host finds an older schema when it opens.
void write_fixture(std::filesystem::path const& data_dir, std::string const& sql) {
    std::filesystem::create_directories(data_dir / "local-host");
    RawDatabase db(database_file(data_dir));
    db.exec(sql);
}

std::string query(std::filesystem::path const& data_dir, std::string const& sql) {
    RawDatabase db(database_file(data_dir));
    return db.scalar(sql);
}

mode_t mode_of(std::filesystem::path const& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(StateDatabase, NewDataDirectoryGetsPrivateLayoutAndVersion4) {
    TempDir temp;
    auto data = temp.path() / "a" / "b" / "data";
    auto host = open_host(data);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->root(), std::filesystem::canonical(data));
    EXPECT_EQ(mode_of(data / "local-host"), 0700u);
    EXPECT_EQ(mode_of(data / "task-workspaces"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(data / "local-host" / "backups"));
    EXPECT_EQ(query(data, "PRAGMA user_version"), "4");
    EXPECT_EQ(query(data, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query(data, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' "
                          "ORDER BY name)"),
              "directory_grants,local_invocations,workspaces");
    EXPECT_EQ(query(data, "SELECT group_concat(name) FROM pragma_table_info('workspaces')"),
              "id,owner_id,thread_id,state,root_device,root_inode,selected_path,directory_grant_id");

    auto backups = host->data_directory().backup_base();
    ASSERT_TRUE(backups.has_value());
    EXPECT_EQ(mode_of(*backups), 0700u);
}

// One older schema per case, with rows, and what the migrated database must hold.
struct MigrationCase {
    char const* name;
    char const* fixture;
    char const* check;     // a query over the migrated database
    char const* expected;  // its answer
};

constexpr MigrationCase kMigrations[] = {
    {"version 0 with legacy folder grants",
     "CREATE TABLE folder_grants(id TEXT PRIMARY KEY, owner_id TEXT, path TEXT, root_device INTEGER, root_inode "
     "INTEGER); INSERT INTO folder_grants VALUES('g1','u1','/p',1,2);",
     "SELECT group_concat(id||owner_id||path||root_device||root_inode) FROM directory_grants", "g1u1/p12"},
    {"version 1 rows keep their values and get empty columns",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, UNIQUE(owner_id, thread_id)); INSERT INTO workspaces VALUES('w1','u1','t1','ready'); "
     "PRAGMA user_version=1;",
     "SELECT id||owner_id||thread_id||state||quote(root_device)||quote(root_inode)||quote(selected_path)||"
     "quote(directory_grant_id) FROM workspaces",
     "w1u1t1readyNULLNULLNULLNULL"},
    {"version 2 with both legacy columns copies them",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, attached_path TEXT, folder_id TEXT, UNIQUE(owner_id, "
     "thread_id)); INSERT INTO workspaces VALUES('w1','u1','t1','ready',1,2,'/chosen','g1'); "
     "INSERT INTO workspaces VALUES('w2','u1','t2','ready',1,3,NULL,NULL); PRAGMA user_version=2;",
     "SELECT group_concat(id||quote(selected_path)||quote(directory_grant_id)) FROM workspaces",
     "w1'/chosen''g1',w2NULLNULL"},
    {"version 2 with only one legacy column copies nothing",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, attached_path TEXT, UNIQUE(owner_id, thread_id)); "
     "INSERT INTO workspaces VALUES('w1','u1','t1','ready',1,2,'/chosen'); PRAGMA user_version=2;",
     "SELECT quote(selected_path) FROM workspaces", "NULL"},
    {"version 3 with equal legacy grants adds no row",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, selected_path TEXT, directory_grant_id TEXT, UNIQUE(owner_id, "
     "thread_id)); CREATE TABLE directory_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, path TEXT NOT NULL, "
     "root_device INTEGER NOT NULL, root_inode INTEGER NOT NULL); CREATE TABLE folder_grants(id TEXT, owner_id TEXT, "
     "path TEXT, root_device INTEGER, root_inode INTEGER); INSERT INTO directory_grants VALUES('g1','u1','/p',1,2); "
     "INSERT INTO folder_grants VALUES('g1','u1','/p',1,2); INSERT INTO folder_grants VALUES('g2','u1','/q',3,4); "
     "PRAGMA user_version=3;",
     "SELECT group_concat(id) FROM (SELECT id FROM directory_grants ORDER BY id)", "g1,g2"},
    {"a negative version migrates like version 2",
     "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
     "NULL, root_device INTEGER, root_inode INTEGER, UNIQUE(owner_id, thread_id)); PRAGMA user_version=-3;",
     "SELECT count(*) FROM pragma_table_info('workspaces') WHERE name IN ('selected_path','directory_grant_id')",
     "2"},
};

TEST(StateDatabase, MigratesEveryOlderSchemaToVersion4) {
    for (auto const& c : kMigrations) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto data = temp.path() / "data";
        write_fixture(data, c.fixture);
        auto host = open_host(data);
        ASSERT_TRUE(host);
        EXPECT_EQ(query(data, "PRAGMA user_version"), "4");
        EXPECT_EQ(query(data, c.check), c.expected);
    }
}

// Conflicting older rows refuse the open and leave the database as it was.
struct ConflictCase {
    char const* name;
    char const* fixture;
    char const* error;
    char const* version_after;
    char const* grants_after;
};

constexpr char kVersion3Tables[] =
    "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, state TEXT NOT "
    "NULL, root_device INTEGER, root_inode INTEGER, selected_path TEXT, directory_grant_id TEXT, attached_path TEXT, "
    "folder_id TEXT, UNIQUE(owner_id, thread_id)); CREATE TABLE directory_grants (id TEXT PRIMARY KEY, owner_id TEXT "
    "NOT NULL, path TEXT NOT NULL, root_device INTEGER NOT NULL, root_inode INTEGER NOT NULL); CREATE TABLE "
    "folder_grants(id TEXT, owner_id TEXT, path TEXT, root_device INTEGER, root_inode INTEGER); ";

TEST(StateDatabase, MigrationConflictsChangeNothing) {
    std::string const grants = std::string(kVersion3Tables) +
                               "INSERT INTO directory_grants VALUES('g1','u1','/p',1,2); "
                               "INSERT INTO folder_grants VALUES('g1','u1','/other',1,2); PRAGMA user_version=3;";
    std::string const bindings = std::string(kVersion3Tables) +
                                 "INSERT INTO workspaces VALUES('w1','u1','t1','ready',1,2,'/a','g1','/b','g1'); "
                                 "PRAGMA user_version=3;";
    // Version 0 first commits its own batch (to version 2), then the migration fails.
    std::string const after_version0 =
        "CREATE TABLE directory_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, path TEXT NOT NULL, root_device "
        "INTEGER NOT NULL, root_inode INTEGER NOT NULL); CREATE TABLE folder_grants(id TEXT, owner_id TEXT, path TEXT, "
        "root_device INTEGER, root_inode INTEGER); INSERT INTO directory_grants VALUES('g1','u1','/p',1,2); "
        "INSERT INTO folder_grants VALUES('g1','u2','/p',1,2);";
    ConflictCase const cases[] = {
        {"grants", grants.c_str(), "DIRECTORY_MIGRATION_CONFLICT: Directory grants need local recovery.", "3", "1"},
        {"bindings", bindings.c_str(), "DIRECTORY_MIGRATION_CONFLICT: Conversation bindings need local recovery.",
         "3", "0"},
        {"after the version-0 batch", after_version0.c_str(),
         "DIRECTORY_MIGRATION_CONFLICT: Directory grants need local recovery.", "2", "1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto data = temp.path() / "data";
        write_fixture(data, c.fixture);
        auto schema_before = query(data, "SELECT group_concat(sql) FROM sqlite_master WHERE name='workspaces'");
        EXPECT_EQ(outcome(LocalHost::open(data)), c.error);
        EXPECT_EQ(query(data, "PRAGMA user_version"), c.version_after);
        EXPECT_EQ(query(data, "SELECT count(*) FROM directory_grants"), c.grants_after);
        if (std::string(c.version_after) == "3") {
            EXPECT_EQ(query(data, "SELECT group_concat(sql) FROM sqlite_master WHERE name='workspaces'"),
                      schema_before);
        }
    }
}

TEST(StateDatabase, InterruptedMigrationResumesOnceTheConflictIsResolved) {
    TempDir temp;
    auto data = temp.path() / "data";
    write_fixture(data,
                  "CREATE TABLE directory_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, path TEXT NOT NULL, "
                  "root_device INTEGER NOT NULL, root_inode INTEGER NOT NULL); CREATE TABLE folder_grants(id TEXT, "
                  "owner_id TEXT, path TEXT, root_device INTEGER, root_inode INTEGER); INSERT INTO directory_grants "
                  "VALUES('g1','u1','/p',1,2); INSERT INTO folder_grants VALUES('g1','u1','/x',1,2);");
    ASSERT_FALSE(LocalHost::open(data).has_value());
    {
        RawDatabase db(database_file(data));
        db.exec("UPDATE folder_grants SET path='/p'");
    }
    auto host = open_host(data);
    ASSERT_TRUE(host);
    EXPECT_EQ(query(data, "PRAGMA user_version"), "4");
}

TEST(StateDatabase, NewerVersionIsRefusedBeforeAnySchemaChange) {
    TempDir temp;
    auto data = temp.path() / "data";
    write_fixture(data, "PRAGMA user_version=5;");
    EXPECT_EQ(outcome(LocalHost::open(data)),
              "DATABASE_VERSION_UNSUPPORTED: Update the desktop app before opening this database.");
    EXPECT_EQ(query(data, "SELECT count(*) FROM sqlite_master"), "0");
    EXPECT_EQ(query(data, "PRAGMA user_version"), "5");
}

TEST(StateDatabase, Version4OpensWithoutMigrating) {
    TempDir temp;
    auto data = temp.path() / "data";
    // A version-4 file without the columns a migration would add: opening must not add them.
    write_fixture(data,
                  "CREATE TABLE workspaces(id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, thread_id TEXT NOT NULL, "
                  "state TEXT NOT NULL); PRAGMA user_version=4;");
    ASSERT_TRUE(open_host(data));
    EXPECT_EQ(query(data, "SELECT count(*) FROM pragma_table_info('workspaces')"), "4");
    EXPECT_EQ(query(data, "SELECT count(*) FROM sqlite_master WHERE name='directory_grants'"), "0");
}

TEST(StateDatabase, RefusesADatabasePathThatIsNotARegularFile) {
    struct Case {
        char const* name;
        void (*make)(std::filesystem::path const& data);
    };
    Case const cases[] = {
        {"symbolic link to a valid database",
         [](std::filesystem::path const& data) {
             { RawDatabase db(data / "elsewhere.sqlite3"); db.exec("PRAGMA user_version=4;"); }
             std::filesystem::create_symlink(data / "elsewhere.sqlite3", database_file(data));
         }},
        {"directory", [](std::filesystem::path const& data) { std::filesystem::create_directory(database_file(data)); }},
        {"fifo", [](std::filesystem::path const& data) { ASSERT_EQ(::mkfifo(database_file(data).c_str(), 0600), 0); }},
        {"dangling link",
         [](std::filesystem::path const& data) {
             std::filesystem::create_symlink(data / "missing.sqlite3", database_file(data));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        auto data = temp.path() / "data";
        std::filesystem::create_directories(data / "local-host");
        c.make(data);
        EXPECT_EQ(outcome(LocalHost::open(data)), "UNSAFE_DATABASE_PATH: The local database must be a regular file.");
        EXPECT_FALSE(std::filesystem::exists(data / "missing.sqlite3"));
    }
}

TEST(StateDatabase, LayoutEntriesThatAreNotDirectoriesAreRefused) {
    for (auto const* entry : {"local-host", "task-workspaces"}) {
        SCOPED_TRACE(entry);
        TempDir temp;
        auto data = temp.path() / "data";
        std::filesystem::create_directories(data);
        std::filesystem::create_directory(temp.path() / "target");
        std::filesystem::create_directory_symlink(temp.path() / "target", data / entry);
        EXPECT_EQ(outcome(LocalHost::open(data)),
                  "WORKSPACE_MISSING: The workspace directory is missing or was replaced. It will not be recreated "
                  "automatically.");
    }
}

TEST(StateDatabase, DataDirectoryThroughALinkIsCanonicalised) {
    TempDir temp;
    std::filesystem::create_directory(temp.path() / "real");
    std::filesystem::create_directory_symlink(temp.path() / "real", temp.path() / "link");
    auto host = open_host(temp.path() / "link");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->root(), std::filesystem::canonical(temp.path() / "real"));
}

}  // namespace
}  // namespace corbelwick::local_host
