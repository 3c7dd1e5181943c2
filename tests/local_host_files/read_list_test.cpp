#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/unique_fd.hpp"
#include "local_host/files/directory_listing.hpp"
#include "local_host/files/open_beneath.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host_files/temp_tree.hpp"

namespace corbelwick::local_host {
namespace {

using testing::TempTree;

TEST(OpenFileBeneath, OpensPlainFilesOnly) {
    TempTree tree;
    tree.write("ws/dir/a.txt", "alpha");
    tree.write("outside.txt", "secret");
    tree.symlink("../outside.txt", "ws/file-link");
    tree.symlink("dir", "ws/dir-link");
    auto root = tree / "ws";

    std::vector<std::string_view> good{"dir", "a.txt"};
    auto fd = open_file_beneath(root, good, 0);
    ASSERT_TRUE(fd.has_value()) << fd.error();

    struct Case {
        std::vector<std::string_view> components;
        std::string_view code;
    };
    Case const cases[] = {
        {{"file-link"}, codes::FILE_ACCESS_DENIED},
        {{"dir-link", "a.txt"}, codes::FILE_ACCESS_DENIED},
        {{"missing"}, codes::FILE_ACCESS_DENIED},
        {{"dir", "a.txt", "x"}, codes::FILE_ACCESS_DENIED},
        {{}, codes::INVALID_PATH},
        {{std::string_view("a\0b", 3)}, codes::INVALID_PATH},
    };
    for (Case const& c : cases) {
        auto result = open_file_beneath(root, c.components, 0);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
    }
    // The system's text in the "(os error N)" form.
    auto missing = open_file_beneath(root, std::vector<std::string_view>{"missing"}, 0);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    auto no_root = open_file_beneath(tree / "nope", good, 0);
    EXPECT_EQ(no_root.error().code, codes::LOCAL_IO_ERROR);
}

TEST(ReadFileLimited, ReadsWithinTheLimit) {
    TempTree tree;
    tree.write("exact", std::string(100, 'x'));
    tree.write("over", std::string(101, 'x'));
    tree.write("empty", "");
    tree.mkdir("sub");
    tree.write("linked", "l");
    std::filesystem::create_hard_link(tree / "linked", tree / "linked-2");

    EXPECT_EQ(*read_file_limited(tree.path(), "exact", 100), std::string(100, 'x'));
    EXPECT_EQ(*read_file_limited(tree.path(), "empty", 100), "");

    struct Refusal {
        std::string_view path;
        std::string_view code;
        std::string_view message;
    };
    Refusal const refusals[] = {
        {"over", codes::FILE_TOO_LARGE, "File exceeds the read limit of 100 bytes."},
        {"sub", codes::NOT_A_FILE, "Only ordinary files can be read."},
        {"linked", codes::HARDLINK_NOT_ALLOWED, "Hard-linked files require an explicit import."},
        {"nothing", codes::FILE_ACCESS_DENIED, "No such file or directory (os error 2)"},
        {"./exact", codes::INVALID_PATH, "Absolute paths and parent traversal are not allowed."},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = read_file_limited(tree.path(), r.path, 100);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
        EXPECT_EQ(result.error().message, r.message);
    }
}

TEST(ReadFileLimited, AFileChangedDuringTheReadIsRefused) {
    TempTree tree;
    tree.write("f", "complete");
    UniqueFd root(::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY));
    struct Change {
        char const* what;
        std::function<void()> change;
    };
    Change const changes[] = {
        // Appended after the bytes were read: the bytes are whole, the file is not the same.
        {"append", [&] { std::ofstream(tree / "f", std::ios::app) << "+"; }},
        // Same size, new content and modification time.
        {"rewrite", [&] {
             std::ofstream(tree / "f", std::ios::trunc) << "COMPLETE";
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ::utimensat(AT_FDCWD, (tree / "f").c_str(), times, 0);
         }},
        // Only the status-change time moves.
        {"chmod", [&] { ::chmod((tree / "f").c_str(), 0640); }},
    };
    for (Change const& c : changes) {
        SCOPED_TRACE(c.what);
        auto result = read_file_limited(root.get(), "f", 100, c.change);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), HostError(codes::FILE_CHANGED, "File changed during the read. Read it again."));
    }
    EXPECT_TRUE(read_file_limited(root.get(), "f", 100, [] {}).has_value());
}

TEST(ReadFileLimited, MoreBytesThanTheStatusPromisedAreRefused) {
    // A process status file reports size 0 but holds more than 100 bytes: the limit is
    // enforced on the bytes read, not only on the reported size.
    auto const proc_root = std::filesystem::path("/proc") / std::to_string(::getpid());
    auto result = read_file_limited(proc_root, "status", 100);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HostError(codes::FILE_TOO_LARGE, "The file grew beyond the read limit."));
}

TEST(LimitedRead, PieceByPieceWithTheSameLimitAndChangeCheck) {
    TempTree tree;
    tree.write("f", std::string(100, 'x'));
    UniqueFd root(::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY));

    auto whole = LimitedRead::open(root.get(), "f", 100);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->expected_size(), 100u);
    char buffer[64];
    std::string bytes;
    for (;;) {
        auto got = whole->read_some(buffer, sizeof buffer);
        ASSERT_TRUE(got.has_value()) << got.error();
        if (*got == 0) break;
        bytes.append(buffer, *got);
    }
    EXPECT_EQ(bytes, std::string(100, 'x'));
    EXPECT_TRUE(whole->finish().has_value());

    // Grown past the limit after the opening: the read that passes it fails.
    auto grown = LimitedRead::open(root.get(), "f", 100);
    ASSERT_TRUE(grown.has_value());
    std::ofstream(tree / "f", std::ios::app) << "+";
    ASSERT_EQ(*grown->read_some(buffer, sizeof buffer), 64u);
    auto past = grown->read_some(buffer, sizeof buffer);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), HostError(codes::FILE_TOO_LARGE, "The file grew beyond the read limit."));

    // Changed within the limit: finishing tells.
    auto changed = LimitedRead::open(root.get(), "f", 200);
    ASSERT_TRUE(changed.has_value());
    std::ofstream(tree / "f", std::ios::app) << "+";
    while (changed->read_some(buffer, sizeof buffer).value_or(0) > 0) {
    }
    EXPECT_EQ(changed->finish().error(), HostError(codes::FILE_CHANGED, "File changed during the read. Read it again."));

    EXPECT_EQ(LimitedRead::open(root.get(), "f", 50).error().code, codes::FILE_TOO_LARGE);
}

TEST(ReadFileLimited, AFifoIsRefusedWithoutBlocking) {
    TempTree tree;
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    auto result = read_file_limited(tree.path(), "pipe", 100);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, codes::NOT_A_FILE);
}

TEST(ListGrantedDirectory, ListsPlainEntriesWithAbsolutePaths) {
    TempTree tree;
    tree.write("g/a.txt", "abc");
    tree.mkdir("g/sub");
    tree.write("g/sub/inner.txt", "12345");
    tree.symlink("/etc", "g/link");
    tree.write("g/hard", "h");
    std::filesystem::create_hard_link(tree / "g/hard", tree / "g/hard-2");
    ASSERT_EQ(::mkfifo((tree / "g/pipe").c_str(), 0600), 0);
    auto grant = tree / "g";

    for (std::string_view root_text : {"", ".", "./"}) {
        auto entries = list_granted_directory(grant, root_text);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.path < b.path; });
        std::vector<ListingEntry> expected{
            {(grant / "a.txt").string(), false, 3},
            {(grant / "sub").string(), true, entries->at(1).size},
        };
        EXPECT_EQ(*entries, expected);
    }
    auto sub = list_granted_directory(grant, "sub/");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(*sub, (std::vector<ListingEntry>{{(grant / "sub/inner.txt").string(), false, 5}}));

    struct Refusal {
        std::string_view path;
        std::string_view code;
    };
    Refusal const refusals[] = {
        {"../", codes::PATH_DENIED}, {"/etc", codes::PATH_DENIED}, {"sub/../..", codes::PATH_DENIED},
        {"link", codes::FILE_ACCESS_DENIED}, {"a.txt", codes::FILE_ACCESS_DENIED},
        {"missing", codes::FILE_ACCESS_DENIED},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = list_granted_directory(grant, r.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
    }
}

void fill(TempTree const& tree, std::string_view dir, int files) {
    tree.mkdir(dir);
    for (int i = 0; i < files; ++i) tree.write(std::string(dir) + "/f" + std::to_string(i), "");
}

TEST(ListGrantedDirectory, TakesAtMostFiveHundredEntries) {
    TempTree tree;
    fill(tree, "g", 500);
    tree.symlink("f0", "g/not-counted");  // links are skipped, so do not count
    EXPECT_EQ(list_granted_directory(tree / "g", "")->size(), 500u);
    tree.write("g/one-more", "");
    auto result = list_granted_directory(tree / "g", "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              HostError(codes::DIRECTORY_TOO_LARGE, "More than 500 entries. Choose a narrower directory."));
}

TEST(ListGrantedDirectory, RefusesNonUtf8EntryNames) {
    TempTree tree;
    tree.write("g/\xff\xfe", "");
    auto result = list_granted_directory(tree / "g", "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HostError(codes::INVALID_PATH, "Non-UTF8 path"));
}

TEST(ListWorkspacePath, ListsFilesDirectoriesAndTrees) {
    TempTree tree;
    tree.write("a.txt", "abc");
    tree.write("d/b.txt", "bb");
    tree.write("d/e/c.txt", "c");
    tree.write("d/\xff.bin", "z");
    tree.symlink("/etc", "d/link");

    // A single file keeps the path text exactly as sent.
    auto single = list_workspace_path(tree.path(), "./a.txt", false);
    ASSERT_TRUE(single.has_value()) << single.error();
    EXPECT_EQ(*single, (std::vector<ListingEntry>{{"./a.txt", false, 3}}));

    auto flat = list_workspace_path(tree.path(), "d", false);
    ASSERT_TRUE(flat.has_value()) << flat.error();
    std::vector<std::string> flat_paths;
    for (auto const& e : *flat) flat_paths.push_back(e.path);
    std::sort(flat_paths.begin(), flat_paths.end());
    EXPECT_EQ(flat_paths, (std::vector<std::string>{"d/b.txt", "d/e", "d/\xEF\xBF\xBD.bin"}));

    auto deep = list_workspace_path(tree.path(), ".", true);
    ASSERT_TRUE(deep.has_value()) << deep.error();
    std::vector<std::string> deep_paths;
    for (auto const& e : *deep) deep_paths.push_back(e.path);
    std::sort(deep_paths.begin(), deep_paths.end());
    EXPECT_EQ(deep_paths,
              (std::vector<std::string>{"a.txt", "d", "d/b.txt", "d/e", "d/e/c.txt", "d/\xEF\xBF\xBD.bin"}));
}

TEST(ListWorkspacePath, RefusesToEnterANonUtf8Directory) {
    TempTree tree;
    tree.write("d/\xff/inner.txt", "x");
    // Listed (with a replacement character) without entering it...
    auto flat = list_workspace_path(tree.path(), "d", false);
    ASSERT_TRUE(flat.has_value()) << flat.error();
    EXPECT_EQ(*flat, (std::vector<ListingEntry>{{"d/\xEF\xBF\xBD", true, flat->at(0).size}}));
    // ...but a recursive walk cannot name its entries.
    auto deep = list_workspace_path(tree.path(), "d", true);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), HostError(codes::INVALID_PATH, "Non-UTF8 path"));
}

TEST(ListWorkspacePath, TakesAtMostFiveHundredEntriesInAllDirectories) {
    TempTree tree;
    fill(tree, "ok", 250);
    fill(tree, "ok/more", 249);
    fill(tree, "toomany", 250);
    fill(tree, "toomany/more", 250);
    // 250 + the directory "more" + 249.
    EXPECT_EQ(list_workspace_path(tree.path(), "ok", true)->size(), 500u);
    EXPECT_EQ(list_workspace_path(tree.path(), "toomany", false)->size(), 251u);
    auto deep = list_workspace_path(tree.path(), "toomany", true);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(),
              HostError(codes::DIRECTORY_TOO_LARGE, "More than 500 entries. Choose a narrower directory."));
}

TEST(ListWorkspacePath, RefusesByTable) {
    TempTree tree;
    tree.write("h", "x");
    std::filesystem::create_hard_link(tree / "h", tree / "h2");
    tree.symlink("/etc", "link");
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
    struct Refusal {
        std::string_view path;
        bool recursive;
        std::string_view code;
    };
    Refusal const refusals[] = {
        {"h", false, codes::HARDLINK_NOT_ALLOWED},   {"link", false, codes::PATH_DENIED},
        {"link/passwd", false, codes::PATH_DENIED},  {"missing", false, codes::PATH_MISSING},
        {"pipe", false, codes::LOCAL_IO_ERROR},      {"../", false, codes::PATH_DENIED},
        {"/etc", false, codes::PATH_DENIED},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = list_workspace_path(tree.path(), r.path, r.recursive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
    }
}

}  // namespace
}  // namespace corbelwick::local_host

namespace corbelwick::local_host {
namespace {

// Once the grant root was opened and checked, listing works beneath that very directory:
// a directory moved into its place afterwards is never listed.
TEST(ListGrantedDirectory, StaysBeneathTheOpenedRoot) {
    TempTree tree;
    tree.write("g/mine.txt", "m");
    auto grant = tree / "g";
    UniqueFd root = open_root_directory(grant).value();

    std::filesystem::rename(grant, tree / "moved");
    tree.write("g/planted.txt", "p");

    auto entries = list_granted_directory(root.get(), grant, "");
    ASSERT_TRUE(entries.has_value()) << entries.error();
    EXPECT_EQ(*entries, (std::vector<ListingEntry>{{(grant / "mine.txt").string(), false, 1}}));
}

}  // namespace
}  // namespace corbelwick::local_host
