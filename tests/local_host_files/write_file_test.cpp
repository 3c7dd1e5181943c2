#include "local_host/files/write_file.hpp"

#include <limits.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "local_host/files/make_directory.hpp"
#include "local_host_files/temp_tree.hpp"

namespace corbelwick::local_host {
namespace {

using testing::mode_of;
using testing::read_all;
using testing::TempTree;

// A workspace root "ws" and a backup directory "backups" side by side.
class WriteFile : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.mkdir("ws");
        tree_.mkdir("backups");
    }

    HostResult<WriteOutcome> write(std::string_view path, std::string_view content,
                                   std::optional<std::string_view> expected = std::nullopt, WriteFaults faults = {}) {
        return write_file_beneath(root(), path, content, expected, {"user-1", "thread-1", "ws-1"},
                                  [this]() -> HostResult<std::filesystem::path> {
                                      ++backup_dir_calls_;
                                      return tree_ / "backups";
                                  },
                                  faults);
    }

    std::filesystem::path root() const { return tree_ / "ws"; }
    std::vector<std::string> names_in(std::filesystem::path const& dir) const {
        std::vector<std::string> names;
        for (auto const& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempTree tree_;
    int backup_dir_calls_ = 0;
};

TEST_F(WriteFile, CreatesANewFileWithExactMode) {
    mode_t old_mask = ::umask(0077);
    auto result = write("new.txt", "hello");
    ::umask(old_mask);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->bytes, 5u);
    EXPECT_FALSE(result->backup_id.has_value());
    EXPECT_EQ(read_all(root() / "new.txt"), "hello");
    EXPECT_EQ(mode_of(root() / "new.txt"), 0600u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(backup_dir_calls_, 0);

    auto empty = write("empty.txt", "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->bytes, 0u);
    EXPECT_EQ(read_all(root() / "empty.txt"), "");
}

TEST_F(WriteFile, ReplacesOnlyWithTheExactCurrentContent) {
    tree_.write("ws/doc.txt", "old bytes");
    ASSERT_EQ(::chmod((root() / "doc.txt").c_str(), 0640), 0);

    struct Conflict {
        std::optional<std::string_view> expected;
    };
    Conflict const conflicts[] = {{std::nullopt}, {"old byte"}, {"old bytes!"}, {"old bytez"}, {""}};
    for (Conflict const& c : conflicts) {
        auto result = write("doc.txt", "new", c.expected);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  HostError(codes::FILE_VERSION_CONFLICT, "Read the current file before replacing it"));
    }
    EXPECT_EQ(read_all(root() / "doc.txt"), "old bytes");
    EXPECT_TRUE(names_in(tree_ / "backups").empty());

    auto replaced = write("doc.txt", "new content", "old bytes");
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(replaced->bytes, 11u);
    ASSERT_TRUE(replaced->backup_id.has_value());
    std::string const id = *replaced->backup_id;
    EXPECT_EQ(read_all(root() / "doc.txt"), "new content");
    EXPECT_EQ(mode_of(root() / "doc.txt"), 0640u);
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"doc.txt"});

    // The backup holds the old bytes exactly; its sidecar says whose file it was.
    EXPECT_EQ(names_in(tree_ / "backups"), (std::vector<std::string>{id, id + ".json"}));
    EXPECT_EQ(read_all(tree_ / "backups" / id), "old bytes");
    EXPECT_EQ(read_all(tree_ / "backups" / (id + ".json")),
              R"({"owner":"user-1","path":"doc.txt","thread":"thread-1","workspaceId":"ws-1"})");
    EXPECT_EQ(mode_of(tree_ / "backups" / id), 0600u);
    EXPECT_EQ(mode_of(tree_ / "backups" / (id + ".json")), 0600u);
}

TEST_F(WriteFile, RefusesWhatItMayNotReplace) {
    tree_.mkdir("ws/dir");
    tree_.write("ws/hard", "h");
    std::filesystem::create_hard_link(root() / "hard", tree_ / "hard-outside");
    tree_.write("ws/big", std::string(1'048'577, 'b'));
    tree_.write("outside.txt", "keep");
    tree_.symlink("../outside.txt", "ws/link");
    tree_.symlink("..", "ws/up");

    struct Refusal {
        std::string_view path;
        std::optional<std::string_view> expected;
        std::string_view code;
        std::string_view message;  // empty: any system text
    };
    Refusal const refusals[] = {
        {"dir", "x", codes::FILE_ACCESS_DENIED, "Only bounded ordinary files can be replaced"},
        {"hard", "h", codes::FILE_ACCESS_DENIED, "Only bounded ordinary files can be replaced"},
        {"big", "b", codes::FILE_ACCESS_DENIED, "Only bounded ordinary files can be replaced"},
        {"gone.txt", "seen", codes::FILE_VERSION_CONFLICT, "The previously read file was removed"},
        {"no-parent/x.txt", std::nullopt, codes::LOCAL_IO_ERROR, "No such file or directory (os error 2)"},
        {"link", "keep", codes::LOCAL_IO_ERROR, ""},
        {"up/outside.txt", "keep", codes::LOCAL_IO_ERROR, ""},
        {"../outside.txt", "keep", codes::INVALID_PATH, "Absolute paths and parent traversal are not allowed."},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = write(r.path, "new", r.expected);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
        if (!r.message.empty()) {
            EXPECT_EQ(result.error().message, r.message);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root() / "no-parent"));
    EXPECT_EQ(read_all(tree_ / "outside.txt"), "keep");
    EXPECT_EQ(read_all(tree_ / "hard-outside"), "h");
    EXPECT_TRUE(names_in(tree_ / "backups").empty());
}

// Every disk step failing in turn: the old file stays, no temporary file is left.
TEST_F(WriteFile, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
    WriteStep const steps[] = {
        WriteStep::backup_create,  WriteStep::backup_write, WriteStep::backup_sync, WriteStep::sidecar_create,
        WriteStep::sidecar_write,  WriteStep::sidecar_sync, WriteStep::backup_directory_sync,
        WriteStep::temp_create,    WriteStep::temp_write,
        WriteStep::temp_sync,      WriteStep::rename,
    };
    for (WriteStep step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        tree_.write("ws/doc.txt", "old");
        auto result = write("doc.txt", "new", "old", [step](WriteStep s) { return s == step ? EIO : 0; });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), HostError::from_errno(EIO));
        EXPECT_EQ(read_all(root() / "doc.txt"), "old");
        EXPECT_EQ(names_in(root()), std::vector<std::string>{"doc.txt"});

        auto fresh = write("fresh.txt", "new", std::nullopt, [step](WriteStep s) { return s == step ? EIO : 0; });
        bool const touches_new_file = step >= WriteStep::temp_create;
        EXPECT_EQ(fresh.has_value(), !touches_new_file);
        std::filesystem::remove(root() / "fresh.txt");
        EXPECT_EQ(names_in(root()), std::vector<std::string>{"doc.txt"});
    }
    // Only the final directory sync failing: the new content is in place, the call
    // still reports the error, and no temporary name is left.
    auto late = write("doc.txt", "newer", "old", [](WriteStep s) { return s == WriteStep::directory_sync ? EIO : 0; });
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(read_all(root() / "doc.txt"), "newer");
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"doc.txt"});
}

TEST_F(WriteFile, AFileCreatedMeanwhileIsNotOverwritten) {
    // The file appears between the open that found no target and the rename.
    auto result = write("race.txt", "mine", std::nullopt, [this](WriteStep s) {
        if (s == WriteStep::rename) tree_.write("ws/race.txt", "theirs");
        return 0;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HostError::from_errno(EEXIST));
    EXPECT_EQ(read_all(root() / "race.txt"), "theirs");
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"race.txt"});
}

TEST_F(WriteFile, AFileChangedAfterTheComparisonIsNotOverwritten) {
    tree_.write("ws/doc.txt", "seen");
    auto result = write("doc.txt", "mine", "seen", [this](WriteStep s) {
        if (s == WriteStep::temp_sync) tree_.write("ws/doc.txt", "theirs, longer");
        return 0;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HostError(codes::FILE_VERSION_CONFLICT, "Read the current file before replacing it"));
    EXPECT_EQ(read_all(root() / "doc.txt"), "theirs, longer");
    EXPECT_EQ(names_in(root()), std::vector<std::string>{"doc.txt"});
}

TEST(MakeDirectory, CreatesMissingParentsBeneathTheRoot) {
    TempTree tree;
    tree.write("file", "x");
    tree.symlink("/tmp", "link");

    ASSERT_TRUE(make_directory_beneath(tree.path(), "a/b/c").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(tree / "a/b/c"));
    // An existing directory is fine.
    EXPECT_TRUE(make_directory_beneath(tree.path(), "a/b").has_value());
    EXPECT_TRUE(make_directory_beneath(tree.path(), ".").has_value());

    struct Refusal {
        std::string_view path;
        std::string_view code;
    };
    Refusal const refusals[] = {
        {"file", codes::NOT_A_DIRECTORY}, {"file/sub", codes::LOCAL_IO_ERROR},
        {"link/x", codes::PATH_DENIED},   {"../x", codes::PATH_DENIED},
        {"/tmp/x", codes::PATH_DENIED},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = make_directory_beneath(tree.path(), r.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
    }
    auto file = make_directory_beneath(tree.path(), "file");
    EXPECT_EQ(file.error().message, "Path is not a directory");
}

// A relative path whose absolute form is `total` bytes long, in components of 200 bytes
// of `letter`.
std::string relative_for_length(std::filesystem::path const& root, std::size_t total, char letter) {
    std::size_t remaining = total - root.native().size() - 1;
    std::string relative;
    while (remaining > 201) {
        relative += std::string(200, letter) + "/";
        remaining -= 201;
    }
    return relative + std::string(remaining, letter);
}

// Descriptor-relative creation must not build a directory that the system cannot name by
// its path: other tools (and the program's own path checks) could not reach it.
TEST(MakeDirectory, StopsAtTheSystemPathLimit) {
    TempTree tree;
    std::string const longest = relative_for_length(tree.path(), PATH_MAX - 1, 'd');
    ASSERT_TRUE(make_directory_beneath(tree.path(), longest).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(tree / longest));

    std::string const too_long = relative_for_length(tree.path(), PATH_MAX, 'e');
    auto result = make_directory_beneath(tree.path(), too_long);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HostError::from_errno(ENAMETOOLONG));
    EXPECT_FALSE(std::filesystem::exists(tree / too_long.substr(0, 1)));
}

}  // namespace
}  // namespace corbelwick::local_host
