// What a command sees of the filesystem: a view of its own in which everyday tools work,
// where what it may not read is absent rather than forbidden, and which it cannot change.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "allow_list.hpp"
#include "sandbox/command_tables.hpp"

namespace corbelwick::local_host::testing {
namespace {

TEST_F(SandboxTest, EverydayToolsWork) {
    for (auto const& c : kEverydayTools) {
        SCOPED_TRACE(c.name);
        auto result = run(c.command);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->output, c.output);
        EXPECT_EQ(result->exit_code, 0);
    }
}

TEST_F(SandboxTest, WhatMayNotBeReadIsAbsent) {
    struct Case {
        char const* name;
        char const* command;
    };
    constexpr Case kCases[] = {
        {"a system file", "cat /etc/passwd"},
        {"the system's git configuration", "cat /etc/gitconfig"},
        {"the resolver configuration", "cat /etc/resolv.conf"},
        {"another user's home", "ls /root"},
        {"a temporary directory beside the workspace's", "ls /var/tmp"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = run(std::string(c.command) + " 2>&1");
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(result->exit_code, 0);
        EXPECT_NE(result->output.find("No such file or directory"), std::string::npos) << result->output;
    }
}

TEST_F(SandboxTest, TheViewCannotBeChanged) {
    struct Case {
        char const* name;
        char const* command;
    };
    constexpr Case kCases[] = {
        {"mount over the workspace", "mkdir m && mount -t tmpfs none m"},
        {"unmount /proc", "umount -l /proc"},
        {"create a file in the root", "touch /new"},
        {"write into /usr", "touch /usr/new"},
        {"replace a file of the view", "echo x > /etc/ld.so.cache"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = run(std::string(c.command) + " && echo changed");
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(result->exit_code, 0) << result->output;
        EXPECT_EQ(result->output.find("changed"), std::string::npos) << result->output;
    }
    EXPECT_FALSE(std::filesystem::exists("/usr/new"));
}

// Both walls follow one list: each path of it is in the view and Landlock grants what the
// list says, no less (the view shows it) and no more (the view's own read-only mounts
// and Landlock agree that nothing but /dev/null may be written).
TEST_F(SandboxTest, ViewAndLandlockAgreeOnEveryAllowedPath) {
    std::vector<sandbox::AllowedPath> paths(std::begin(sandbox::kSystemPaths), std::end(sandbox::kSystemPaths));
    paths.insert(paths.end(), std::begin(sandbox::kTlsPaths), std::end(sandbox::kTlsPaths));
    for (auto const& allowed : paths) {
        SCOPED_TRACE(allowed.path);
        struct stat st {};
        if (::lstat(allowed.path, &st) != 0) continue;  // not on this machine, nor in the view
        std::string p = allowed.path;
        std::string command;
        switch (allowed.access) {
            case sandbox::Access::read_execute:
                command = "test -d " + p + " && ls " + p + " > /dev/null && ! touch " + p + "/probe 2>/dev/null";
                break;
            case sandbox::Access::read:
                command = "test -e " + p + " && head -c1 " + p + " > /dev/null && ! (: >> " + p + ") 2>/dev/null";
                break;
            case sandbox::Access::read_list:
                command = "ls " + p + " > /dev/null && ! touch " + p + "/probe 2>/dev/null";
                break;
            case sandbox::Access::read_write:
                command = "echo x > " + p + " && head -c1 " + p + " > /dev/null";
                break;
        }
        auto result = run(command + " && echo agreed");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->output, "agreed\n") << command;
        EXPECT_EQ(result->exit_code, 0);
    }
}

}  // namespace
}  // namespace corbelwick::local_host::testing
