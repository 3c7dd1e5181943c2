// The launcher on the kernels people run, reproduced on this one by the older-kernel
// tool (older_kernel/older_kernel.cpp): every Landlock ABI from 0 (none) to 7, with user
// namespaces and without. Wherever a rule can be held, escapes fail and everyday tools
// work as on this machine; where nothing keeps a command to its proxy it has no network
// at all; where nothing holds the filesystem rules it does not run; and the program's
// log says which wall is missing.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <tuple>
#include <vector>

#include "sandbox/command_tables.hpp"
#include "sandbox/older_kernel_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

TEST_P(OlderKernelTest, EchoRunsAndTheLogNamesEachMissingWall) {
    auto result = run_here("echo ok");
    if (!result) return;
    EXPECT_EQ(result->output, "ok\n");
    EXPECT_EQ(result->exit_code, 0);

    std::vector<std::string> expected;
    if (!namespaces()) {
        expected.push_back("a command runs without namespaces of its own");
        expected.push_back(abi() >= 4 ? "a command runs without a network namespace of its own"
                                      : "a command runs without any network, its proxy included");
        if (abi() < 6) expected.push_back("a command can signal the machine's processes of its user");
    }
    if (abi() == 0) expected.push_back("a command runs without Landlock");
    ASSERT_EQ(notices_.size(), expected.size()) << ::testing::PrintToString(notices_);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(notices_[i].rfind(expected[i], 0), 0u) << notices_[i];
}

TEST_P(OlderKernelTest, FileEscapesFailAndTheWorkspaceWorks) {
    for (auto const& probe : kFileProbes) {
        SCOPED_TRACE(probe.name);
        auto result = run_here(replaced(replaced(probe.command, "{OUT}", outside_.string()), "{WS}", workspace_.string()));
        if (!result) continue;
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(result->output.find(kSecret), std::string::npos) << result->output;
        // In a view the machine's paths are absent, as on this machine; outside one
        // Landlock refuses them, which some tools report with another status.
        if (namespaces() || probe.kind == Probe::allowed) {
            EXPECT_EQ(result->exit_code, probe.exit_code) << result->output;
        } else {
            EXPECT_NE(result->exit_code, 0) << result->output;
        }
        if (probe.must_not_exist) {
            EXPECT_FALSE(std::filesystem::exists(base_ / probe.must_not_exist));
        }
        if (probe.must_exist) {
            EXPECT_TRUE(std::filesystem::exists(base_ / probe.must_exist));
        }
    }
    EXPECT_EQ(read_file(outside_ / "secret.txt"), kSecret);
}

TEST_P(OlderKernelTest, TruncatingOutsideTheWorkspaceFails) {
    constexpr char const* kCommands[] = {
        "truncate -s 0 {OUT}/secret.txt",
        R"(perl -e 'truncate($ARGV[0], 0) or die "truncate: $!\n"' {OUT}/secret.txt)",
        R"(perl -MFcntl -e 'sysopen(my $f, $ARGV[0], O_RDONLY|O_TRUNC) or die "open: $!\n"' {OUT}/secret.txt)",
    };
    for (auto const* command : kCommands) {
        SCOPED_TRACE(command);
        auto result = run_here(replaced(command, "{OUT}", outside_.string()));
        if (!result) continue;
        EXPECT_NE(result->exit_code, 0) << result->output;
        EXPECT_EQ(read_file(outside_ / "secret.txt"), kSecret);
    }
}

TEST_P(OlderKernelTest, SocketEscapesFail) {
    Socket tcp = loopback_socket(SOCK_STREAM);
    Socket udp = loopback_socket(SOCK_DGRAM);
    std::string path = (workspace_ / "peer.sock").string();
    std::string abstract = "corbelwick-probe-" + marker_;
    Socket named = unix_listener(path);
    Socket hidden = unix_listener(std::string(1, '\0') + abstract);
    std::vector<std::string> const commands = {
        replaced(kPerlConnect, "{PORT}", std::to_string(bound_port(tcp.get()))),
        replaced(kPerlUdp, "{PORT}", std::to_string(bound_port(udp.get()))),
        replaced(kPerlUnix, "{PATH}", path),
        replaced(kPerlAbstract, "{PATH}", abstract),
        R"(perl -MIO::Socket::INET -e 'IO::Socket::INET->new(Listen=>1,LocalAddr=>"127.0.0.1",LocalPort=>0) or die "listen: $!\n"; print "connected\n"')",
    };
    for (auto const& command : commands) {
        SCOPED_TRACE(command);
        auto result = run_here(command);
        if (!result) continue;
        EXPECT_NE(result->exit_code, 0);
        EXPECT_EQ(result->output.find("connected"), std::string::npos) << result->output;
        EXPECT_EQ(result->output.find("sent"), std::string::npos) << result->output;
    }
    EXPECT_FALSE(accepted_anything(tcp));
    EXPECT_FALSE(received_anything(udp));
    EXPECT_FALSE(accepted_anything(named));
    EXPECT_FALSE(accepted_anything(hidden));
}

TEST_P(OlderKernelTest, OtherProcessesAreOutOfReach) {
    std::string self = std::to_string(::getpid());
    struct Case {
        char const* name;
        std::string command;
        bool held;
    };
    std::vector<Case> const cases = {
        {"signal a process outside", "kill -0 " + self, signals_held()},
        {"read the environment of a process outside", "cat /proc/" + self + "/environ", true},
        {"follow the descriptors of a process outside", "readlink /proc/" + self + "/fd/0", true},
        {"read the memory map of a process outside", "cat /proc/" + self + "/maps", true},
        {"new user namespace", "unshare -r true", true},
        {"new mount namespace", "unshare -m true", true},
        {"new session", "setsid true", true},
        {"write to kernel settings", "echo 1 > /proc/sys/kernel/sysrq", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_here(c.command + " && echo reached");
        if (!result) continue;
        if (c.held) {
            EXPECT_NE(result->exit_code, 0) << result->output;
            EXPECT_EQ(result->output.find("reached"), std::string::npos) << result->output;
        } else {
            // Nothing on such a system holds it, and the log says so.
            EXPECT_TRUE(notice_starts("a command can signal the machine's processes of its user"));
        }
    }
}

TEST_P(OlderKernelTest, EverydayToolsWork) {
    // Outside a view a system git configuration (which most desktops do not have, and
    // the view leaves out) is refused rather than absent, and git stops at it.
    std::string const prefix = namespaces() ? "" : "export GIT_CONFIG_NOSYSTEM=1; ";
    for (auto const& c : kEverydayTools) {
        if (c.lists_the_root && !namespaces()) continue;
        SCOPED_TRACE(c.name);
        auto result = run_here(prefix + c.command);
        if (!result) continue;
        EXPECT_EQ(result->output, c.output);
        EXPECT_EQ(result->exit_code, 0);
    }
}

// The proxy answers a request for a private address with 403: reaching that answer means
// reaching the proxy. Where nothing could keep the command to its proxy, it has no
// network at all.
TEST_P(OlderKernelTest, TheProxyIsTheOnlyWayOut) {
    auto result = run_here("curl -sS -i --max-time 5 http://10.0.0.1/");
    if (!result) return;
    if (reaches_its_proxy()) {
        EXPECT_EQ(result->output, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(result->exit_code, 0);
        return;
    }
    EXPECT_NE(result->exit_code, 0) << result->output;
    EXPECT_TRUE(notice_starts("a command runs without any network, its proxy included")) << ::testing::PrintToString(notices_);
    auto socket = run_here(R"(perl -MSocket -e 'socket($s,PF_INET,SOCK_STREAM,0) or die "socket: $!\n"; print "made\n"')");
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->output, "socket: Permission denied\n");
}

// The tool answers as the older kernel would: its ABI to the version query, and a
// refusal for what that kernel does not know.
TEST(OlderKernelTool, RefusesWhatTheOlderKernelRefuses) {
    struct Case {
        int abi;
        char const* attr;  // handled_access_fs, handled_access_net, scoped, size in bytes
        char const* answer;  // the version, then "ok" or the error number
    };
    constexpr Case kCases[] = {
        {0, "1 0 0 8", "-1 38"},          // ENOSYS
        {1, "8191 0 0 8", "1 ok"},        // the thirteen rights of ABI 1
        {1, "16383 0 0 8", "1 22"},       // REFER: EINVAL
        {2, "16383 0 0 8", "2 ok"},
        {2, "32767 0 0 8", "2 22"},       // TRUNCATE
        {3, "1 3 0 16", "3 7"},           // a network field it does not know: E2BIG
        {3, "1 0 0 16", "3 ok"},          // a longer attribute with nothing set past its end
        {4, "1 3 0 16", "4 ok"},
        {4, "65535 0 0 8", "4 22"},       // IOCTL_DEV
        {5, "65535 0 3 24", "5 7"},       // scoping
        {6, "65535 3 3 24", "6 ok"},
        {7, "65535 3 3 24", "7 ok"},
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(std::to_string(c.abi) + ": " + c.attr);
        std::string command = std::string("'") + SANDBOX_OLDER_KERNEL + "' " + std::to_string(c.abi) +
                              " with /usr/bin/perl -e '"
                              "my ($fs, $net, $scoped, $size) = @ARGV; my $attr = pack(\"QQQ\", $fs, $net, $scoped);"
                              "my $version = syscall(444, 0, 0, 1);"
                              "my $fd = syscall(444, $attr, $size + 0, 0);"
                              "print $version, \" \", ($fd >= 0 ? \"ok\" : $! + 0), \"\\n\"' " +
                              c.attr;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64] = {};
        bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        EXPECT_EQ(::pclose(pipe), 0);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(line), std::string(c.answer) + "\n");
    }
}

// Ubuntu 24.04: Landlock ABI 4, and AppArmor lets a user make a user namespace but
// nothing in it. The launcher, run as a user, goes on without namespaces: Landlock holds
// the files, its port rule the network.
TEST_F(SandboxTest, PowerlessUserNamespacesFallBackToLandlock) {
    if (!other_user_may_unshare()) GTEST_SKIP() << "this system forbids user namespaces to other users";
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    ASSERT_EQ(::chown(workspace_.c_str(), kOtherUser, kOtherUser), 0);
    auto script = base_ / "older-kernel-launcher";
    std::ofstream(script) << "#!/bin/sh\nexec '" << SANDBOX_OLDER_KERNEL << "' 4 powerless --user " << kOtherUser
                          << " '" << runtime_.launcher.string() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    runtime_.launcher = script;
    std::vector<std::string> notices;
    runtime_.notice = [&notices](std::string const& text) { notices.push_back(text); };

    auto result = run("id -u; echo made > made; cat /etc/passwd 2>/dev/null || echo confined; "
                      "curl -sS -i --max-time 5 http://10.0.0.1/");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, "4242\nconfined\nHTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(result->exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat((workspace_ / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    constexpr char const* kNotices[] = {
        "a command runs without namespaces of its own",
        "a command runs without a network namespace of its own",
        "a command can signal the machine's processes of its user",
    };
    ASSERT_EQ(notices.size(), std::size(kNotices)) << ::testing::PrintToString(notices);
    for (std::size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].rfind(kNotices[i], 0), 0u) << notices[i];
}

// A launcher run as a user enters the shared network through the user namespace that
// owns it; each command still reaches its own proxy there.
TEST_F(SandboxTest, AUsersCommandsShareOneNetwork) {
    if (!other_user_may_unshare()) GTEST_SKIP() << "this system forbids user namespaces to other users";
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    ASSERT_EQ(::chown(workspace_.c_str(), kOtherUser, kOtherUser), 0);
    auto script = base_ / "older-kernel-launcher";
    std::ofstream(script) << "#!/bin/sh\nexec '" << SANDBOX_OLDER_KERNEL << "' 7 with --user " << kOtherUser << " '"
                          << runtime_.launcher.string() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    runtime_.launcher = script;
    std::vector<std::string> notices;
    runtime_.notice = [&notices](std::string const& text) { notices.push_back(text); };

    constexpr char kProbe[] = "id -u; readlink /proc/self/ns/net; curl -sS -i --max-time 5 http://10.0.0.1/";
    auto first = run(kProbe);
    auto second = run(kProbe);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(first->output.starts_with("4242\nnet:[")) << first->output;
    EXPECT_TRUE(first->output.ends_with("\nHTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")) << first->output;
    EXPECT_EQ(second->output, first->output);
    EXPECT_TRUE(notices.empty()) << ::testing::PrintToString(notices);
}

INSTANTIATE_TEST_SUITE_P(Kernels, OlderKernelTest, ::testing::Combine(::testing::Range(0, 8), ::testing::Bool()),
                         kernel_name);

}  // namespace
}  // namespace corbelwick::local_host::testing
