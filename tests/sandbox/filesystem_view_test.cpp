// What a command sees of the filesystem: a view of its own in which everyday tools work,
// where what it may not read is absent rather than forbidden, and which it cannot change.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "allow_list.hpp"
#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

struct ToolCase {
    char const* name;
    char const* command;
    char const* output;  // exactly, with exit code 0
};

constexpr ToolCase kEverydayTools[] = {
    {"git init, add, commit and log",
     "git init -q && echo hi > f && git add f && "
     "git -c user.name=Tester -c user.email=tester@example.invalid commit -q -m first && git log --format=%s",
     "first\n"},
    {"python3 with ssl and the system's CA certificates",
     "python3 -c 'import ssl; print(ssl.create_default_context().cert_store_stats()[\"x509_ca\"] > 0)'", "True\n"},
    {"cc of a small file, then running it",
     "printf 'int main(void) { return 7; }\\n' > m.c && cc -o m m.c && ./m; echo $?", "7\n"},
    {"make", "printf 'all:\\n\\t@echo made\\n' > Makefile && make -s", "made\n"},
    {"tar round trip", "mkdir d && echo x > d/a && tar cf d.tar d && rm -r d && tar xf d.tar && cat d/a", "x\n"},
    {"sort, awk, sed and perl", "printf 'b\\na\\n' | sort | awk '{print $1 \"!\"}' | sed 's/!/?/' | perl -pe 's/a/A/'",
     "A?\nb?\n"},
    {"ls / lists the view", "ls / | grep -x -e usr -e proc -e dev", "dev\nproc\nusr\n"},
    {"find / -maxdepth 1", "find / -maxdepth 1 | grep -x -e /usr -e /etc | sort", "/etc\n/usr\n"},
    {"/dev/fd for process substitution", "cat /dev/fd/0 <<EOF\nhere\nEOF", "here\n"},
};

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
