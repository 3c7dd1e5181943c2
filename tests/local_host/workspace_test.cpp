#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/utf8.hpp"
#include "local_host/workspace/identifiers.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host {
namespace {

using testing::database_file;
using testing::open_host;
using testing::outcome;
using testing::RawDatabase;
using testing::TempDir;

constexpr char kMissing[] =
    "WORKSPACE_MISSING: The workspace directory is missing or was replaced. It will not be recreated automatically.";
constexpr char kSelectedReplaced[] = "WORKSPACE_REPLACED: The selected directory was replaced.";
constexpr char kIdentityUnverifiable[] =
    "WORKSPACE_REPLACED: The original workspace identity cannot be verified. Local recovery is required.";
constexpr char kUnmarked[] =
    "WORKSPACE_OWNERSHIP_MISMATCH: An unmarked allocation requires local recovery; unknown files will not be "
    "adopted.";
constexpr char kOtherOwner[] =
    "WORKSPACE_OWNERSHIP_MISMATCH: Workspace allocation belongs to a different owner or is incomplete.";

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = open_host(temp.path() / "data");
        ASSERT_TRUE(host);
        chosen = temp.path() / "chosen";
        std::filesystem::create_directory(chosen);
    }

    std::string grant(std::filesystem::path const& path, std::string const& owner = "user-1") {
        auto granted = host->grants().grant(owner, path);
        EXPECT_TRUE(granted.has_value()) << outcome(granted);
        return granted ? granted->id : std::string();
    }

    std::string read_file(std::filesystem::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir temp;
    std::shared_ptr<LocalHost> host;
    std::filesystem::path chosen;
};

TEST_F(WorkspaceTest, PrivateWorkspaceIsCreatedOnceAndConfirmedAfterwards) {
    auto first = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(first.has_value()) << outcome(first);
    EXPECT_TRUE(is_workspace_id(first->id));
    auto dir = host->workspace_base() / first->id;
    EXPECT_EQ(first->path, dir / "files");
    EXPECT_EQ(first->thread_id, "thread-1");
    EXPECT_TRUE(first->root);
    struct stat status {};
    ASSERT_EQ(::lstat(dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(first->path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(dir / "owner.json"), "[\"user-1\",\"thread-1\",\"" + first->id + "\"]");

    RawDatabase db(database_file(host->root()));
    auto changes_before = db.scalar("SELECT count(*)||group_concat(state) FROM workspaces");
    auto second = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(second.has_value()) << outcome(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->path, first->path);
    EXPECT_EQ(db.scalar("SELECT count(*)||group_concat(state) FROM workspaces"), changes_before);

    auto json = workspace_json(*second);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, (Json{{"id", first->id}, {"threadId", "thread-1"}, {"path", first->path.string()}}));

    EXPECT_EQ(outcome(host->workspaces().check("user-1", "thread-1", first->id, std::nullopt)), "ok");
    auto found = host->workspaces().get({"user-1", "thread-1", first->id});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, first->path);
}

TEST_F(WorkspaceTest, RequestedUpperCaseIdIsKeptAsReceived) {
    std::string const id = "67E55044-10B1-426F-9247-BB680E5FE0C8";
    auto bound = host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt);
    ASSERT_TRUE(bound.has_value()) << outcome(bound);
    EXPECT_EQ(bound->id, id);
    EXPECT_TRUE(std::filesystem::is_directory(host->workspace_base() / id / "files"));
}

TEST_F(WorkspaceTest, BindingsNeverChange) {
    auto grant_id = grant(chosen);
    auto private_ws = host->workspaces().ensure_bound("user-1", "private", std::nullopt, std::nullopt);
    auto granted_ws = host->workspaces().ensure_bound("user-1", "granted", std::nullopt, grant_id);
    ASSERT_TRUE(private_ws && granted_ws);
    EXPECT_EQ(granted_ws->path, std::filesystem::canonical(chosen));
    std::string const other_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

    struct Case {
        char const* name;
        std::string thread;
        std::optional<std::string> workspace_id;
        std::optional<std::string> grant_id;
        std::string ensure_error;
        std::string check_error;
    };
    Case const cases[] = {
        {"other workspace ID", "private", other_id, std::nullopt,
         "WORKSPACE_BINDING_IMMUTABLE: Conversation already uses another directory.",
         "WORKSPACE_BINDING_IMMUTABLE: The working directory binding changed."},
        {"private asked with a grant", "private", std::nullopt, grant_id,
         "LOCAL_WORKSPACE_IMMUTABLE: The conversation directory cannot be changed.",
         "WORKSPACE_BINDING_IMMUTABLE: The working directory binding changed."},
        {"granted asked without one", "granted", std::nullopt, std::nullopt,
         "LOCAL_WORKSPACE_IMMUTABLE: The conversation directory cannot be changed.",
         "WORKSPACE_BINDING_IMMUTABLE: The working directory binding changed."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> workspace_id, grant_view;
        if (c.workspace_id) workspace_id = *c.workspace_id;
        if (c.grant_id) grant_view = *c.grant_id;
        EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", c.thread, workspace_id, grant_view)), c.ensure_error);
        EXPECT_EQ(outcome(host->workspaces().check("user-1", c.thread, workspace_id, grant_view)), c.check_error);
    }
    // The same request again is confirmed.
    auto again = host->workspaces().ensure_bound("user-1", "granted", granted_ws->id, grant_id);
    ASSERT_TRUE(again.has_value()) << outcome(again);
    EXPECT_EQ(again->id, granted_ws->id);
}

TEST_F(WorkspaceTest, GrantsBelongToTheirAccount) {
    auto grant_id = grant(chosen, "user-1");
    EXPECT_EQ(outcome(host->grants().granted_directory("user-2", grant_id)),
              "DIRECTORY_GRANT_DENIED: The directory grant is unavailable.");
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-2", "t", std::nullopt, grant_id)),
              "DIRECTORY_GRANT_DENIED: Choose a directory on this computer using the native picker.");
    EXPECT_EQ(outcome(host->workspaces().check("user-2", "t", std::nullopt, grant_id)),
              "DIRECTORY_GRANT_DENIED: The directory grant is unavailable.");
    auto path = host->grants().granted_directory("user-1", grant_id);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, std::filesystem::canonical(chosen));
    // Each choice is a new grant.
    EXPECT_NE(grant(chosen, "user-1"), grant_id);
}

TEST_F(WorkspaceTest, RegisterFolderAnswersIdNameAndPath) {
    auto folder = host->grants().register_folder("user-1", chosen);
    ASSERT_TRUE(folder.has_value()) << outcome(folder);
    auto canonical = std::filesystem::canonical(chosen).string();
    EXPECT_EQ((*folder)["name"], "chosen");
    EXPECT_EQ((*folder)["path"], canonical);
    EXPECT_TRUE(is_workspace_id((*folder)["id"].get<std::string>()));
}

// A granted directory moved away and replaced: by another directory (new identity), by a
// link to the original, or not at all.
TEST_F(WorkspaceTest, SwappedGrantedDirectoryIsRefusedEverywhere) {
    struct Case {
        char const* name;
        void (*swap)(std::filesystem::path const& chosen, std::filesystem::path const& moved);
        char const* grant_error;
        char const* workspace_error;
        bool path_exists_after;
    };
    Case const cases[] = {
        {"new directory at the same path",
         [](auto const& chosen, auto const& moved) {
             std::filesystem::rename(chosen, moved);
             std::filesystem::create_directory(chosen);
         },
         kSelectedReplaced, kIdentityUnverifiable, true},
        {"link to the original",
         [](auto const& chosen, auto const& moved) {
             std::filesystem::rename(chosen, moved);
             std::filesystem::create_directory_symlink(moved, chosen);
         },
         kMissing, kMissing, true},
        {"removed", [](auto const& chosen, auto const& moved) { std::filesystem::rename(chosen, moved); }, kMissing,
         kMissing, false},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = temp.path() / ("granted-" + std::to_string(n));
        auto moved = temp.path() / ("moved-" + std::to_string(n));
        std::string thread = "thread-" + std::to_string(n++);
        std::filesystem::create_directory(dir);
        auto grant_id = grant(dir);
        auto bound_grant = grant(dir);  // a second grant, used for a binding before the swap
        auto bound = host->workspaces().ensure_bound("user-1", thread, std::nullopt, bound_grant);
        ASSERT_TRUE(bound.has_value()) << outcome(bound);

        c.swap(dir, moved);
        EXPECT_EQ(outcome(host->grants().granted_directory("user-1", grant_id)), c.grant_error);
        EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", thread + "-new", std::nullopt, grant_id)),
                  c.grant_error);
        EXPECT_EQ(outcome(host->workspaces().check("user-1", thread + "-new", std::nullopt, grant_id)), c.grant_error);
        EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", thread, std::nullopt, bound_grant)),
                  c.workspace_error);
        EXPECT_EQ(outcome(host->workspaces().get({"user-1", thread, bound->id})), c.workspace_error);
        EXPECT_EQ(outcome(host->workspaces().check("user-1", thread, std::nullopt, bound_grant)), c.workspace_error);
        // Nothing was repaired or recreated.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir)), c.path_exists_after);
    }
}

TEST_F(WorkspaceTest, SwappedPrivateWorkspaceRootIsRefused) {
    auto bound = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(bound.has_value());
    std::filesystem::rename(bound->path, temp.path() / "old-files");
    std::filesystem::create_directory(bound->path);
    EXPECT_EQ(outcome(host->workspaces().get({"user-1", "thread-1", bound->id})), kIdentityUnverifiable);
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt)),
              kIdentityUnverifiable);

    std::filesystem::remove(bound->path);
    std::filesystem::create_directory_symlink(temp.path() / "old-files", bound->path);
    EXPECT_EQ(outcome(host->workspaces().get({"user-1", "thread-1", bound->id})), kMissing);
    EXPECT_TRUE(std::filesystem::is_symlink(bound->path));
}

TEST_F(WorkspaceTest, UnmarkedOrForeignAllocationIsNeverAdopted) {
    std::string const id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    auto dir = host->workspace_base() / id;
    std::filesystem::create_directory(dir);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt)), kUnmarked);
    EXPECT_FALSE(std::filesystem::exists(dir / "files"));

    struct Case {
        char const* name;
        std::string marker;
    };
    std::string const exact = "[\"user-1\",\"thread-1\",\"" + id + "\"]";
    Case const cases[] = {
        {"trailing newline", exact + "\n"},
        {"other owner", "[\"user-2\",\"thread-1\",\"" + id + "\"]"},
        {"incomplete", exact.substr(0, 10)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "owner.json", std::ios::binary | std::ios::trunc) << c.marker;
        EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt)), kOtherOwner);
    }
    // A marker that is a link is refused even when its target holds the right bytes.
    std::ofstream(temp.path() / "marker", std::ios::binary) << exact;
    std::filesystem::remove(dir / "owner.json");
    std::filesystem::create_symlink(temp.path() / "marker", dir / "owner.json");
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt)), kOtherOwner);
    // A fifo in its place is refused, never opened for a read that would wait for a writer.
    std::filesystem::remove(dir / "owner.json");
    ASSERT_EQ(::mkfifo((dir / "owner.json").c_str(), 0600), 0);
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt)), kOtherOwner);

    // The exact marker left by an interrupted first attempt is adopted.
    std::filesystem::remove(dir / "owner.json");
    std::ofstream(dir / "owner.json", std::ios::binary) << exact;
    auto bound = host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt);
    ASSERT_TRUE(bound.has_value()) << outcome(bound);
    EXPECT_EQ(bound->path, dir / "files");
}

TEST_F(WorkspaceTest, ProvisioningRowsAreNotUsableWorkspaces) {
    std::string const id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    std::filesystem::create_directory(host->workspace_base() / id);
    ASSERT_FALSE(host->workspaces().ensure_bound("user-1", "thread-1", id, std::nullopt).has_value());
    EXPECT_EQ(outcome(host->workspaces().get({"user-1", "thread-1", id})),
              "WORKSPACE_NOT_FOUND: No workspace is authorized for this account.");
    EXPECT_EQ(outcome(host->workspaces().check("user-1", "thread-1", id, std::nullopt)),
              "WORKSPACE_NOT_FOUND: No workspace is authorized for this account.");
}

TEST_F(WorkspaceTest, RowsWithoutIdentityAreNotTrusted) {
    std::string const id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    std::filesystem::create_directories(host->workspace_base() / id / "files");
    {
        RawDatabase db(database_file(host->root()));
        db.exec("INSERT INTO workspaces(id,owner_id,thread_id,state) VALUES('" + std::string(id) +
                "','user-1','thread-1','ready')");
    }
    EXPECT_EQ(outcome(host->workspaces().get({"user-1", "thread-1", id})), kIdentityUnverifiable);
}

TEST_F(WorkspaceTest, StoredValuesOfTheWrongTypeAreDatabaseErrors) {
    auto bound = host->workspaces().ensure_bound("user-1", "thread-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(bound.has_value());
    {
        RawDatabase db(database_file(host->root()));
        db.exec("UPDATE workspaces SET root_inode='text' WHERE id='" + bound->id + "'");
    }
    auto found = host->workspaces().get({"user-1", "thread-1", bound->id});
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().code, codes::LOCAL_DATABASE_ERROR);
    {
        RawDatabase db(database_file(host->root()));
        db.exec("UPDATE workspaces SET root_inode=-1 WHERE id='" + bound->id + "'");
    }
    found = host->workspaces().get({"user-1", "thread-1", bound->id});
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().code, codes::LOCAL_DATABASE_ERROR);
}

TEST_F(WorkspaceTest, ApplicationStorageCannotBeGranted) {
    auto root = host->root();
    std::filesystem::create_directory(root.parent_path() / "data-old");
    struct Case {
        std::filesystem::path path;
        char const* expected;
    };
    Case const cases[] = {
        {root, "DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {root.parent_path(), "DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {root / "task-workspaces", "DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {root / "local-host" / ".", "DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {"/", "DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {root.parent_path() / "data-old", "ok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(outcome(host->grants().grant("user-1", c.path)), c.expected);
    }
}

// Stored paths need not be canonical (older rows): "." components and trailing
// separators do not hide application storage.
TEST_F(WorkspaceTest, ApplicationStorageIsComparedByComponent) {
    auto const root = host->root();
    auto const parent = root.parent_path();
    auto const name = root.filename();
    constexpr char kDenied[] = "DIRECTORY_DENIED: Choose a task directory outside application storage.";
    struct Case {
        std::filesystem::path path;
        char const* expected;
    };
    Case const cases[] = {
        {parent / "." / name, kDenied},
        {root / "." / "local-host", kDenied},
        {parent / ".", kDenied},
        {root.string() + "/", kDenied},
        {parent / "." / (name.string() + "-old"), "ok"},
        {parent / (name.string() + "-old") / ".", "ok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(outcome(host->data_directory().check_selected_directory(c.path)), c.expected);
    }
}

TEST_F(WorkspaceTest, ChosenPathsAreCheckedAsReceivedAndStoredCanonical) {
    std::filesystem::create_directory_symlink(chosen, temp.path() / "link");
    EXPECT_EQ(outcome(host->grants().grant("user-1", temp.path() / "link")), kMissing);
    std::filesystem::create_directory(chosen / "inner");
    auto granted = host->grants().grant("user-1", temp.path() / "link" / "inner");
    ASSERT_TRUE(granted.has_value()) << outcome(granted);
    EXPECT_EQ(granted->path, std::filesystem::canonical(chosen / "inner"));
    std::ofstream(temp.path() / "file") << "x";
    EXPECT_EQ(outcome(host->grants().grant("user-1", temp.path() / "file")), kMissing);
}

TEST_F(WorkspaceTest, CheckWithoutBindingNeedsOnlyTaskWorkspaces) {
    EXPECT_EQ(outcome(host->workspaces().check("user-1", "new-thread", "not even a uuid", std::nullopt)), "ok");
    std::filesystem::remove(host->workspace_base());
    EXPECT_EQ(outcome(host->workspaces().check("user-1", "new-thread", std::nullopt, std::nullopt)), kMissing);
}

TEST_F(WorkspaceTest, WorkspaceIdMustBeAUuid) {
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("user-1", "t", "../escape", std::nullopt)),
              "INVALID_WORKSPACE_ID: Workspace ID must be a UUID.");
}

// The identifier rules as one table.
TEST(IdentifierRules, AccountAndThreadIds) {
    struct Case {
        std::string id;
        bool valid;
    };
    Case const cases[] = {
        {"", false},
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"user 1", true},
        {"\x1f", false},
        {"a\nb", false},
        {"\x7f", false},
        {"a\xc2\x85" "b", false},  // U+0085
        {"\xc2\x9f", false},       // U+009F
        {"\xc2\xa0", true},        // U+00A0
        {"caf\xc3\xa9", true},
        {"\xe4\xb8\xad", true},
        {"\xff", false},           // not UTF-8
        {"\xc0\xaf", false},       // overlong
        {std::string("a\0b", 3), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto result = validate_identity(c.id);
        EXPECT_EQ(result.has_value(), c.valid);
        if (!result) {
            EXPECT_EQ(result.error().text(),
                      "INVALID_IDENTITY: Account and thread IDs must be non-empty bounded identifiers.");
        }
    }
}

TEST(IdentifierRules, RequestedWorkspaceIds) {
    struct Case {
        char const* id;
        bool valid;
    };
    Case const cases[] = {
        {"67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
        {"67e5504410b1426f9247bb680e5fe0c8", true},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
        {"", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
        {" 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg", false},
        {"../67e55044-10b1-426f-9247-bb680e5f", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_workspace_id(c.id), c.valid);
    }
}

TEST(IdentifierRules, LossyUtf8ReplacesEachMaximalInvalidSequence) {
    EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(to_valid_utf8("\xe2\x82"), "\xef\xbf\xbd");
    EXPECT_EQ(to_valid_utf8("\xe0\x80"), "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(to_valid_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST_F(WorkspaceTest, InvalidIdentitiesAreRefusedByEveryEntry) {
    std::string const too_long(257, 'u');
    EXPECT_EQ(outcome(host->workspaces().ensure_bound(too_long, "t", std::nullopt, std::nullopt)).substr(0, 16),
              "INVALID_IDENTITY");
    EXPECT_EQ(outcome(host->workspaces().ensure_bound("u", "", std::nullopt, std::nullopt)).substr(0, 16),
              "INVALID_IDENTITY");
    EXPECT_EQ(outcome(host->workspaces().check("u", "a\xc2\x85", std::nullopt, std::nullopt)).substr(0, 16),
              "INVALID_IDENTITY");
    EXPECT_EQ(outcome(host->grants().grant("", chosen)).substr(0, 16), "INVALID_IDENTITY");
}

}  // namespace
}  // namespace corbelwick::local_host
