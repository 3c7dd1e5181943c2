#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "link_fixture.hpp"
#include "platform/system/computer_name.hpp"

namespace corbelwick::platform {
namespace {

using remote_host::testing::TempDir;

struct NameCase {
    char const* machine_info;  // nullptr: no file
    char const* host_name;
    char const* expected;      // the name, or the error text
    bool ok;
};

TEST(ComputerName, PrettyNameElseHostNameTrimmed) {
    NameCase const cases[] = {
        {nullptr, "build-box\n", "build-box", true},
        {"PRETTY_HOSTNAME=\"Ada's Laptop\"\n", "ada-laptop", "Ada's Laptop", true},
        {"PRETTY_HOSTNAME='Studio Mac'\nCHASSIS=laptop\n", "x", "Studio Mac", true},
        {"PRETTY_HOSTNAME=Bare\\ Word\n", "x", "Bare Word", true},
        {"CHASSIS=desktop\n", "fallback", "fallback", true},
        {"PRETTY_HOSTNAME=\"  \"\n", "fallback", "fallback", true},
        {"PRETTY_HOSTNAME=\"\xE2\x80\x83" "Caf\xC3\xA9\xC2\xA0\"\n", "x", "Caf\xC3\xA9", true},
        {nullptr, " \t\n", "macOS computer name is empty", false},
        {"PRETTY_HOSTNAME=\"bad\xFF\"\n", "x", "Computer name is not valid UTF-8", false},
        {nullptr, "bad\xC0\xAF", "Computer name is not valid UTF-8", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir dir;
        ComputerNameSources sources;
        sources.machine_info_path = (dir.path() / "machine-info").string();
        if (c.machine_info) std::ofstream(sources.machine_info_path) << c.machine_info;
        std::string host = c.host_name;
        sources.host_name = [host]() -> Result<std::string> { return host; };
        auto name = computer_name(sources);
        ASSERT_EQ(name.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *name : name.error().message, c.expected);
    }
}

TEST(ComputerName, UnreadableSourcesReportTheSystemText) {
    TempDir dir;
    ComputerNameSources sources;
    sources.machine_info_path = dir.path().string();  // a directory cannot be read as a file
    sources.host_name = []() -> Result<std::string> { return std::string("x"); };
    auto name = computer_name(sources);
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().message, "Could not read computer name: Is a directory (os error 21)");

    sources.machine_info_path = (dir.path() / "missing").string();
    sources.host_name = []() -> Result<std::string> { return Error("Could not read computer name: boom"); };
    EXPECT_EQ(computer_name(sources).error().message, "Could not read computer name: boom");
}

// The kernel allows host names of HOST_NAME_MAX bytes; the longest one is read whole.
// Set in a UTS namespace of a child process, so the machine's own name is untouched.
TEST(ComputerName, HostNameOfTheLongestLengthIsRead) {
    constexpr int kSkipped = 77;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWUTS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) ::_exit(kSkipped);
        std::string const longest(HOST_NAME_MAX, 'h');
        if (::sethostname(longest.data(), longest.size()) != 0) ::_exit(kSkipped);
        auto name = system_host_name();
        ::_exit(name.has_value() && *name == longest ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no UTS namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComputerName, RealSourcesGiveANonEmptyName) {
    auto name = computer_name();
    ASSERT_TRUE(name.has_value()) << name.error().message;
    EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace corbelwick::platform
