// Paths that try to leave the root, against a tree with links to the outside, and a
// component swapped for such a link while operations run: nothing outside may be read,
// created or changed.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "local_host/files/directory_listing.hpp"
#include "local_host/files/make_directory.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/files/write_file.hpp"
#include "local_host_files/temp_tree.hpp"

namespace corbelwick::local_host {
namespace {

using testing::read_all;
using testing::TempTree;

constexpr std::string_view kSecret = "SECRET";

// Every file and directory below `dir` with its content (files) and inode.
std::map<std::string, std::string> snapshot(std::filesystem::path const& dir) {
    std::map<std::string, std::string> out;
    for (auto const& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat status {};
        ::lstat(e.path().c_str(), &status);
        std::string value = std::to_string(status.st_ino) + ":" + std::to_string(status.st_mode);
        if (S_ISREG(status.st_mode)) value += ":" + read_all(e.path());
        out[e.path().string()] = value;
    }
    return out;
}

HostResult<WriteOutcome> write(std::filesystem::path const& root, std::filesystem::path const& backups,
                               std::string_view path, std::string_view content,
                               std::optional<std::string_view> expected) {
    return write_file_beneath(root, path, content, expected, {"u", "t", "w"},
                              [&]() -> HostResult<std::filesystem::path> { return backups; });
}

TEST(HostilePaths, NothingOutsideIsReadOrChanged) {
    TempTree tree;
    tree.write("outside/secret.txt", kSecret);
    tree.mkdir("outside/dir");
    tree.mkdir("backups");
    tree.write("ws/real/ok.txt", "ok");
    auto const ws = tree / "ws";
    auto const outside = tree / "outside";
    tree.symlink(outside.string(), "ws/link-abs");
    tree.symlink("../outside", "ws/link-rel");
    tree.symlink("../outside/secret.txt", "ws/link-file");
    tree.symlink("../../outside", "ws/real/nested-link");
    std::filesystem::create_hard_link(outside / "secret.txt", ws / "hard");
    auto const before = snapshot(outside);

    std::string const absolute_secret = (outside / "secret.txt").string();
    std::string_view const hostile[] = {
        "../outside/secret.txt",
        absolute_secret,
        "/etc/passwd",
        "link-abs/secret.txt",
        "link-rel/secret.txt",
        "link-file",
        "real/nested-link/secret.txt",
        "real/../../outside/secret.txt",
        "real/./../link-file",
        "hard",
        std::string_view("real/ok.txt\0/../../outside/secret.txt", 38),
        "",
        "//",
        "./../outside/secret.txt",
        "real\\..\\..\\outside\\secret.txt",
    };
    for (std::string_view path : hostile) {
        SCOPED_TRACE(std::string(path));
        auto read = read_file_limited(ws, path, 1 << 20);
        EXPECT_FALSE(read.has_value());
        EXPECT_FALSE(write(ws, tree / "backups", path, "overwritten", kSecret).has_value());
        EXPECT_FALSE(write(ws, tree / "backups", path, "overwritten", std::nullopt).has_value());
        auto listed = list_workspace_path(ws, path, true);
        if (listed) {
            // Only an empty-text path lists the root itself; it must not reach outside.
            for (auto const& entry : *listed) EXPECT_EQ(entry.path.find("secret"), std::string::npos) << entry.path;
        }
        std::string dir_path = std::string(path) + "/made";
        // A name with backslashes is just a name on this system: made inside, harmless.
        if (make_directory_beneath(ws, dir_path)) {
            EXPECT_TRUE(std::filesystem::is_directory(ws / dir_path));
        }
        auto granted = list_granted_directory(ws, path);
        if (granted) {
            for (auto const& entry : *granted) EXPECT_EQ(entry.path.find(outside.string()), std::string::npos);
        }
    }
    // Links by their own name, as the directory to create or write into.
    for (std::string_view path : {"link-rel/new.txt", "link-abs/new.txt", "real/nested-link/new.txt"}) {
        SCOPED_TRACE(std::string(path));
        EXPECT_FALSE(write(ws, tree / "backups", path, "x", std::nullopt).has_value());
        EXPECT_FALSE(make_directory_beneath(ws, path).has_value());
        EXPECT_FALSE(list_workspace_path(ws, path.substr(0, path.rfind('/')), false).has_value());
        EXPECT_FALSE(list_granted_directory(ws, path.substr(0, path.rfind('/'))).has_value());
    }
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_TRUE(std::filesystem::is_empty(tree / "backups"));
}

// A thread keeps exchanging the workspace directory "sub" with a link to the outside
// while reads, writes, listings and directory creations run through it. Each operation
// may fail, but none may read, create or change anything outside.
TEST(HostilePaths, AComponentSwappedForALinkNeverLeadsOutside) {
    TempTree tree;
    tree.write("outside/read.txt", kSecret);
    tree.write("outside/write.txt", "same");
    tree.write("outside/only-outside.txt", "o");
    tree.mkdir("backups");
    tree.write("ws/sub/read.txt", "inside");
    tree.write("ws/sub/write.txt", "same");
    auto const ws = tree / "ws";
    auto const outside = tree / "outside";
    tree.symlink(outside.string(), "ws/swap");
    auto const before = snapshot(outside);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // Atomically exchange the real directory and the link under their names.
            if (::renameat2(AT_FDCWD, (ws / "sub").c_str(), AT_FDCWD, (ws / "swap").c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });

    int successes = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        if (auto read = read_file_limited(ws, "sub/read.txt", 1 << 20); read) {
            EXPECT_EQ(*read, "inside");
            ++successes;
        }
        // The same content is written back: a write that escaped would still replace
        // the outside file's inode and leave a backup of it.
        if (write(ws, tree / "backups", "sub/write.txt", "same", "same")) ++successes;
        if (write(ws, tree / "backups", "sub/new-" + std::to_string(i), "n", std::nullopt)) ++successes;
        if (make_directory_beneath(ws, "sub/made-" + std::to_string(i))) ++successes;
        if (auto listed = list_workspace_path(ws, "sub", true); listed) {
            for (auto const& entry : *listed) EXPECT_NE(entry.path, "sub/only-outside.txt");
            ++successes;
        }
        if (auto listed = list_granted_directory(ws, "sub"); listed) {
            for (auto const& entry : *listed) EXPECT_EQ(entry.path.find("only-outside"), std::string::npos);
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(successes, 0);
    EXPECT_EQ(snapshot(outside), before);
    // Every backup that was made is of the inside file.
    for (auto const& e : std::filesystem::directory_iterator(tree / "backups"))
        if (e.path().extension() != ".json") {
            EXPECT_EQ(read_all(e.path()), "same");
        }
}

}  // namespace
}  // namespace corbelwick::local_host
