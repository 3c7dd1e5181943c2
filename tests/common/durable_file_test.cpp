#include "common/durable_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace corbelwick {
namespace {

namespace fs = std::filesystem;

class DurableFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cw-durable-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        dirfd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dirfd_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(fs::path const& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    static void write(fs::path const& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static mode_t mode_of(fs::path const& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
        return names;
    }

    fs::path dir_;
    UniqueFd dirfd_;
};

// Sets the process umask for one test (each test runs in its own process under ctest).
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

TEST(OsError, CarriesTheSystemTextAndCode) {
    Error error = Error::from_os(ENOENT);
    EXPECT_EQ(error.message, "No such file or directory (os error 2)");
    EXPECT_EQ(error.os_code, ENOENT);
    EXPECT_TRUE(error.is_os_error(ENOENT));
    EXPECT_FALSE(error.is_os_error(EEXIST));
    EXPECT_FALSE(Error("plain").is_os_error(0));
}

TEST_F(DurableFile, ReplaceCreatesTheFileWithTheExactModeAndNoLeftovers) {
    struct ModeCase {
        mode_t umask, mode;
    };
    ModeCase const cases[] = {{077, 0644}, {0, 0600}, {022, 0600}, {0, 0640}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        ScopedUmask mask(c.umask);
        fs::path target = dir_ / "settings.json";
        ASSERT_TRUE(replace_file_atomically(target, "{\"a\":1}\n", {.mode = c.mode}));
        EXPECT_EQ(read(target), "{\"a\":1}\n");
        EXPECT_EQ(mode_of(target), c.mode);
        EXPECT_EQ(entries(), std::set<std::string>{"settings.json"});
    }
}

TEST_F(DurableFile, ReplaceSwapsTheContentOfAnExistingFile) {
    fs::path target = dir_ / "prefs.json";
    write(target, "old content that is longer");
    ASSERT_TRUE(replace_file_atomically(target, "new", {}));
    EXPECT_EQ(read(target), "new");
    ASSERT_TRUE(replace_file_atomically(target, "", {}));
    EXPECT_EQ(read(target), "");
    EXPECT_EQ(entries(), std::set<std::string>{"prefs.json"});
}

TEST_F(DurableFile, AFailedStepLeavesTheOldFileAndNoTemporaryFile) {
    struct StepCase {
        DurableStep step;
        int code;
    };
    StepCase const cases[] = {
        {DurableStep::create, EACCES},
        {DurableStep::write, ENOSPC},
        {DurableStep::sync_file, EIO},
        {DurableStep::rename, EXDEV},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        write(dir_ / "target", "old");
        auto result = replace_file_atomically_at(
            dirfd_.get(), "target", "new", {},
            [&](DurableStep step) { return step == c.step ? c.code : 0; });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().os_code, c.code);
        EXPECT_EQ(result.error(), Error::from_os(c.code));
        EXPECT_EQ(read(dir_ / "target"), "old");
        EXPECT_EQ(entries(), std::set<std::string>{"target"});
    }
}

TEST_F(DurableFile, AFailedDirectorySyncIsReportedAfterTheRename) {
    write(dir_ / "target", "old");
    auto result = replace_file_atomically_at(
        dirfd_.get(), "target", "new", {},
        [](DurableStep step) { return step == DurableStep::sync_directory ? EIO : 0; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Input/output error (os error 5)");
    EXPECT_EQ(read(dir_ / "target"), "new");
    EXPECT_EQ(entries(), std::set<std::string>{"target"});
}

TEST_F(DurableFile, ADirectoryAtTheTargetMakesTheRenameFailCleanly) {
    fs::create_directory(dir_ / "target");
    write(dir_ / "target" / "inside", "kept");
    auto result = replace_file_atomically(dir_ / "target", "new", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, EISDIR);
    EXPECT_EQ(read(dir_ / "target" / "inside"), "kept");
    EXPECT_EQ(entries(), std::set<std::string>{"target"});
}

TEST_F(DurableFile, ALinkAtTheTargetIsReplacedAndItsTargetUntouched) {
    write(dir_ / "elsewhere", "precious");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "target");
    ASSERT_TRUE(replace_file_atomically(dir_ / "target", "new", {}));
    EXPECT_FALSE(fs::is_symlink(dir_ / "target"));
    EXPECT_EQ(read(dir_ / "target"), "new");
    EXPECT_EQ(read(dir_ / "elsewhere"), "precious");
}

TEST_F(DurableFile, ExistingTemporaryNamesAreNeverReused) {
    write(dir_ / ".tmptaken", "someone else's");
    int calls = 0;
    ReplaceOptions options;
    options.temp_name = [&] { return ++calls == 1 ? std::string(".tmptaken") : std::string(".tmpfresh"); };
    ASSERT_TRUE(replace_file_atomically(dir_ / "target", "new", options));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read(dir_ / ".tmptaken"), "someone else's");
    EXPECT_EQ(entries(), (std::set<std::string>{".tmptaken", "target"}));

    options.temp_name = [] { return std::string(".tmptaken"); };
    options.max_attempts = 3;
    auto exhausted = replace_file_atomically(dir_ / "target", "newer", options);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().os_code, EEXIST);
    EXPECT_EQ(read(dir_ / "target"), "new");
}

TEST_F(DurableFile, ExclusiveReplaceRefusesAnExistingTarget) {
    write(dir_ / "target", "first");
    ReplaceOptions options;
    options.exclusive = true;
    options.temp_name = temp_name_uuid(".corbelwick-");
    auto result = replace_file_atomically(dir_ / "target", "second", options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "File exists (os error 17)");
    EXPECT_EQ(read(dir_ / "target"), "first");
    EXPECT_EQ(entries(), std::set<std::string>{"target"});
    ASSERT_TRUE(replace_file_atomically(dir_ / "fresh", "x", options));
    EXPECT_EQ(read(dir_ / "fresh"), "x");
}

TEST_F(DurableFile, BadNamesAndMissingDirectoriesAreErrors) {
    EXPECT_EQ(replace_file_atomically(dir_ / "missing" / "target", "x", {}).error().os_code, ENOENT);
    std::string const bad_names[] = {"", ".", "..", "a/b"};
    for (auto const& name : bad_names)
        EXPECT_EQ(replace_file_atomically_at(dirfd_.get(), name, "x", {}).error().os_code, EINVAL) << name;
    ReplaceOptions options;
    options.temp_name = [] { return std::string("../escape"); };
    EXPECT_EQ(replace_file_atomically_at(dirfd_.get(), "target", "x", options).error().os_code, EINVAL);
    EXPECT_TRUE(entries().empty());
}

TEST_F(DurableFile, TemporaryNamesHaveTheRequestedShape) {
    auto alnum = temp_name_random_alnum();
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string name = alnum();
        ASSERT_EQ(name.size(), 10u);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        seen.insert(name);
    }
    EXPECT_GT(seen.size(), 190u);
    std::string uuid_name = temp_name_uuid(".corbelwick-")();
    EXPECT_EQ(uuid_name.size(), 48u);
    EXPECT_EQ(uuid_name.substr(0, 12), ".corbelwick-");
}

TEST_F(DurableFile, CreateExclusiveRefusesExistingNamesAndLinks) {
    ScopedUmask mask(077);
    auto created = create_exclusive(dirfd_.get(), "new", 0644);
    ASSERT_TRUE(created);
    EXPECT_EQ(mode_of(dir_ / "new"), 0644u);
    ASSERT_TRUE(write_all(created->get(), "data"));
    ASSERT_TRUE(full_sync(created->get()));
    EXPECT_EQ(read(dir_ / "new"), "data");

    EXPECT_EQ(create_exclusive(dirfd_.get(), "new", 0600).error().message, "File exists (os error 17)");
    fs::create_symlink(dir_ / "absent", dir_ / "dangling");
    EXPECT_EQ(create_exclusive(dirfd_.get(), "dangling", 0600).error().os_code, EEXIST);
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(DurableFile, ExclusiveRenameRefusesAnExistingTarget) {
    using Rename = Result<void> (*)(int, std::string const&, int, std::string const&);
    Rename const renames[] = {&rename_exclusive, &rename_exclusive_by_link};
    for (Rename rename : renames) {
        write(dir_ / "a", "A");
        write(dir_ / "b", "B");
        auto refused = rename(dirfd_.get(), "a", dirfd_.get(), "b");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().os_code, EEXIST);
        EXPECT_EQ(read(dir_ / "a"), "A");
        EXPECT_EQ(read(dir_ / "b"), "B");

        ASSERT_TRUE(rename(dirfd_.get(), "a", dirfd_.get(), "c"));
        EXPECT_FALSE(fs::exists(dir_ / "a"));
        EXPECT_EQ(read(dir_ / "c"), "A");
        EXPECT_EQ(fs::hard_link_count(dir_ / "c"), 1u);
        fs::remove(dir_ / "b");
        fs::remove(dir_ / "c");
    }
    write(dir_ / "a", "A");
    write(dir_ / "b", "B");
    ASSERT_TRUE(rename_replace(dirfd_.get(), "a", dirfd_.get(), "b"));
    EXPECT_EQ(read(dir_ / "b"), "A");
    EXPECT_EQ(rename_replace(dirfd_.get(), "a", dirfd_.get(), "b").error().os_code, ENOENT);
}

TEST_F(DurableFile, SyncReportsBadDescriptors) {
    EXPECT_TRUE(sync_directory(dir_));
    EXPECT_TRUE(sync_directory(dirfd_.get()));
    EXPECT_EQ(full_sync(-1).error().message, "Bad file descriptor (os error 9)");
    EXPECT_EQ(sync_directory(dir_ / "missing").error().os_code, ENOENT);
}

TEST_F(DurableFile, CreateDirectoriesMakesEveryMissingAncestor) {
    ScopedUmask mask(0);
    fs::path deep = dir_ / "a" / "b" / "c";
    ASSERT_TRUE(create_directories(deep, 0700));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
    EXPECT_TRUE(create_directories(deep, 0700));  // already there
    write(dir_ / "file", "x");
    EXPECT_FALSE(create_directories(dir_ / "file" / "sub", 0700));
    EXPECT_EQ(create_directories(dir_ / "file", 0700).error().os_code, EEXIST);
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd write_end(fds[1]);
    {
        UniqueFd read_end(fds[0]);
        UniqueFd moved(std::move(read_end));
        EXPECT_FALSE(read_end);
        EXPECT_EQ(moved.get(), fds[0]);
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed when `moved` went away
    int raw = write_end.release();
    EXPECT_FALSE(write_end);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released, not closed
    UniqueFd again;
    again.reset(raw);
    again = UniqueFd();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace corbelwick
