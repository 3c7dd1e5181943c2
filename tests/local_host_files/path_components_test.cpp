#include "local_host/files/path_components.hpp"

#include <gtest/gtest.h>

#include "local_host_files/temp_tree.hpp"

namespace corbelwick::local_host {
namespace {

using testing::TempTree;

struct SplitCase {
    std::string_view path;
    std::vector<std::string_view> normal;
    std::string_view error;  // message of safe_components, empty when accepted
};

TEST(SafeComponents, SplitsAndRefusesByTable) {
    using namespace std::string_view_literals;
    SplitCase const cases[] = {
        {"a//b/", {"a", "b"}, ""},
        {"a/./b", {"a", "b"}, ""},
        {"dir/file.txt", {"dir", "file.txt"}, ""},
        {"...", {"..."}, ""},
        {"./a.txt", {}, "Absolute paths and parent traversal are not allowed."},
        {".", {}, "Absolute paths and parent traversal are not allowed."},
        {"/etc/passwd", {}, "Absolute paths and parent traversal are not allowed."},
        {"a/../b", {}, "Absolute paths and parent traversal are not allowed."},
        {"..", {}, "Absolute paths and parent traversal are not allowed."},
        {"", {}, "A relative file path is required."},
        {"a\\b", {}, "A relative file path is required."},
        {"a\0b"sv, {}, "A relative file path is required."},
        {"/", {}, "Absolute paths and parent traversal are not allowed."},
        {"//", {}, "Absolute paths and parent traversal are not allowed."},
        {"a/", {"a"}, ""},
    };
    for (SplitCase const& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        auto result = safe_components(c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, c.normal);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, codes::INVALID_PATH);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST(SafeComponents, OnlyEmptyPiecesGiveNoComponent) {
    // A text of slashes only is absolute; there is no relative text with no piece but "".
    EXPECT_EQ(split_path("").size(), 0u);
    ASSERT_EQ(split_path(".").size(), 1u);
    EXPECT_EQ(split_path(".")[0].kind, ComponentKind::current);
    auto parts = split_path("/./a");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].kind, ComponentKind::root);
    EXPECT_EQ(parts[1].name, "a");
}

TEST(CheckedPath, JoinsAndChecks) {
    TempTree tree;
    tree.write("dir/file.txt", "x");
    tree.symlink("/etc", "link");
    tree.symlink("missing-target", "dangling");
    tree.symlink("dir", "dir-link");

    EXPECT_EQ(*checked_path(tree.path(), ".", true), tree.path());
    EXPECT_EQ(*checked_path(tree.path(), "", true), tree.path());
    EXPECT_EQ(*checked_path(tree.path(), "./dir//file.txt", true), tree / "dir/file.txt");
    // Parents that do not exist yet are fine without must_exist.
    EXPECT_EQ(*checked_path(tree.path(), "new/deeper/x", false), tree / "new/deeper/x");

    struct Refusal {
        std::string_view path;
        bool must_exist;
        std::string_view code;
        std::string_view message;
    };
    Refusal const refusals[] = {
        {"new/deeper/x", true, codes::PATH_MISSING, "Path does not exist"},
        {"link", false, codes::PATH_DENIED, "Symbolic links are not allowed"},
        {"link/passwd", true, codes::PATH_DENIED, "Symbolic links are not allowed"},
        {"dangling", false, codes::PATH_DENIED, "Symbolic links are not allowed"},
        {"dir-link/file.txt", true, codes::PATH_DENIED, "Symbolic links are not allowed"},
        {"../x", false, codes::PATH_DENIED, "Expected a workspace-relative path"},
        {"dir/../../x", false, codes::PATH_DENIED, "Expected a workspace-relative path"},
        {"/etc", false, codes::PATH_DENIED, "Expected a workspace-relative path"},
        {std::string_view("a\0b", 3), false, codes::INVALID_PATH, "NUL bytes are not allowed."},
        // A name with NUL cannot exist (its truncated form "dir" does); parents still refused.
        {std::string_view("dir\0x", 5), true, codes::PATH_MISSING, "Path does not exist"},
        {std::string_view("dir\0x/../..", 11), true, codes::PATH_DENIED, "Expected a workspace-relative path"},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(std::string(r.path));
        auto result = checked_path(tree.path(), r.path, r.must_exist);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, r.code);
        EXPECT_EQ(result.error().message, r.message);
    }
}

}  // namespace
}  // namespace corbelwick::local_host
