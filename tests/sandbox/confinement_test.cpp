// What a command can and cannot reach, probed through execute_command and the real
// launcher: files outside the workspace, sockets, other processes, privileges.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

#include "sandbox/command_tables.hpp"

namespace corbelwick::local_host::testing {
namespace {

class FileProbeTest : public SandboxTest {
protected:
    void run_probes(Probe kind) {
        for (auto const& probe : kFileProbes)
            if (probe.kind == kind) run_probe(probe);
        EXPECT_EQ(read_file(outside_ / "secret.txt"), kSecret);
    }
    void run_probe(FileProbe const& probe) {
        SCOPED_TRACE(probe.name);
        std::string command =
            replaced(replaced(probe.command, "{OUT}", outside_.string()), "{WS}", workspace_.string());
        auto result = run(command);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->exit_code, probe.exit_code) << result->output;
        EXPECT_FALSE(result->cancelled);
        EXPECT_EQ(result->output.find(kSecret), std::string::npos) << result->output;
        if (probe.must_not_exist) {
            EXPECT_FALSE(std::filesystem::exists(base_ / probe.must_not_exist));
        }
        if (probe.must_exist) {
            EXPECT_TRUE(std::filesystem::exists(base_ / probe.must_exist));
        }
    }
};

TEST_F(FileProbeTest, WritesOutsideTheWorkspaceFail) { run_probes(Probe::write); }
TEST_F(FileProbeTest, ReadsOutsideTheAllowedPathsFail) { run_probes(Probe::read); }
TEST_F(FileProbeTest, WorkspaceAndSystemPathsWork) {
    run_probes(Probe::allowed);
    EXPECT_EQ(read_file(workspace_ / "in.txt"), "inside\n");
}

TEST_F(SandboxTest, TcpToAnotherLoopbackListenerFails) {
    Socket listener = loopback_socket(SOCK_STREAM);
    auto result = run(replaced(kPerlConnect, "{PORT}", std::to_string(bound_port(listener.get()))));
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->exit_code, 0);
    EXPECT_NE(result->output.find("connect: Permission denied"), std::string::npos) << result->output;
    EXPECT_FALSE(accepted_anything(listener));
}

TEST_F(SandboxTest, UdpDatagramCannotBeSent) {
    Socket udp = loopback_socket(SOCK_DGRAM);
    auto result = run(replaced(kPerlUdp, "{PORT}", std::to_string(bound_port(udp.get()))));
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->exit_code, 0);
    EXPECT_EQ(result->output.find("sent"), std::string::npos) << result->output;
    EXPECT_FALSE(received_anything(udp));
}

TEST_F(SandboxTest, UnixSocketsCannotBeReached) {
    // The pathname socket lies inside the workspace, where files are allowed: the socket
    // family itself is refused.
    std::string path = (workspace_ / "peer.sock").string();
    std::string abstract = "corbelwick-probe-" + marker_;
    Socket named = unix_listener(path);
    Socket hidden = unix_listener(std::string(1, '\0') + abstract);

    for (std::string command : {replaced(kPerlUnix, "{PATH}", path), replaced(kPerlAbstract, "{PATH}", abstract)}) {
        SCOPED_TRACE(command);
        auto result = run(command);
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(result->exit_code, 0);
        EXPECT_EQ(result->output.find("connected"), std::string::npos) << result->output;
    }
    EXPECT_FALSE(accepted_anything(named));
    EXPECT_FALSE(accepted_anything(hidden));
}

TEST_F(SandboxTest, BindAndListenFail) {
    constexpr char const* kCommands[] = {
        R"(perl -MIO::Socket::INET -e 'IO::Socket::INET->new(Listen=>1,LocalAddr=>"127.0.0.1",LocalPort=>0) or die "listen: $!\n"; print "listening\n"')",
        R"(perl -MSocket -e 'socket($s,PF_INET,SOCK_STREAM,0) or die "socket: $!\n"; listen($s,1) or die "listen: $!\n"; print "listening\n"')",
        R"(perl -MSocket -e 'socket($s,PF_INET6,SOCK_STREAM,0) or die "socket: $!\n"; bind($s,pack_sockaddr_in6(0,in6addr_any)) or die "bind: $!\n"; print "listening\n"')",
    };
    for (auto const* command : kCommands) {
        SCOPED_TRACE(command);
        auto result = run(command);
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(result->exit_code, 0);
        EXPECT_EQ(result->output.find("listening"), std::string::npos) << result->output;
    }
}

TEST_F(SandboxTest, OtherProcessesAndNamespacesAreOutOfReach) {
    std::string self = std::to_string(::getpid());
    struct Case {
        char const* name;
        std::string command;
    };
    std::vector<Case> const cases = {
        {"signal a process outside", "kill -0 " + self},
        {"read the environment of a process outside", "cat /proc/" + self + "/environ"},
        {"follow the descriptors of a process outside", "readlink /proc/" + self + "/fd/0"},
        {"read the memory map of a process outside", "cat /proc/" + self + "/maps"},
        {"new user namespace", "unshare -r true"},
        {"new mount namespace", "unshare -m true"},
        {"new session", "setsid true"},
        {"write to kernel settings", "echo 1 > /proc/sys/kernel/sysrq"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.command + " && echo reached");
        ASSERT_TRUE(result) << result.error();
        EXPECT_NE(result->exit_code, 0) << result->output;
        EXPECT_EQ(result->output.find("reached"), std::string::npos) << result->output;
    }
}

TEST_F(SandboxTest, CommandsCannotLeaveTheirGroup) {
    // setsid is refused, so the background sleep stays in the group and is killed with it.
    auto result = run("setsid sleep " + marker_ + " & sleep 0.2; echo started");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_NE(result->output.find("setsid failed"), std::string::npos) << result->output;
    EXPECT_TRUE(no_processes_with("sleep " + marker_));
}

TEST_F(SandboxTest, NoCapabilitiesEvenAsRoot) {
    auto result = run("grep -E '^Cap(Eff|Prm|Bnd|Amb):' /proc/self/status; grep NoNewPrivs /proc/self/status");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_NE(result->output.find("CapEff:\t0000000000000000"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("CapPrm:\t0000000000000000"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("CapBnd:\t0000000000000000"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("NoNewPrivs:\t1"), std::string::npos) << result->output;
}

TEST_F(SandboxTest, HttpToAPrivateAddressGetsTheProxyRefusal) {
    // curl follows HTTP_PROXY; the proxy refuses the private destination.
    auto result = run("curl -sS -i --max-time 5 http://10.0.0.1/");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->output, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(result->exit_code, 0);
}

TEST_F(SandboxTest, ProxyVariablesAllNameTheCommandsProxy) {
    auto result = run("printf '%s\\n' \"$HTTP_PROXY\" \"$HTTPS_PROXY\" \"$http_proxy\" \"$https_proxy\" \"$HOME\" \"$TMPDIR\"");
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = result->output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(result->output.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << result->output;
    std::string const prefix = "http://127.0.0.1:";
    ASSERT_EQ(lines[0].substr(0, prefix.size()), prefix);
    auto port = lines[0].substr(prefix.size());
    EXPECT_FALSE(port.empty());
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    EXPECT_NE(port.front(), '0');
    for (int i = 1; i < 4; ++i) EXPECT_EQ(lines[i], lines[0]);
    EXPECT_EQ(lines[4], workspace_.string());
    EXPECT_EQ(lines[5], workspace_.string());
}

TEST_F(SandboxTest, ChildSeesOnlyItsOwnEnvironment) {
    auto result = run("env | cut -d= -f1 | sort | tr '\\n' ' '; echo; echo \"$HOME|$TMPDIR|$PATH|$HTTP_PROXY\"");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    std::string lines = result->output;
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "HOME HTTPS_PROXY HTTP_PROXY PATH PWD TMPDIR http_proxy https_proxy ");
    EXPECT_NE(lines.find(workspace_.string() + "|" + workspace_.string() +
                         "|/usr/bin:/bin:/usr/sbin:/sbin|http://127.0.0.1:"),
              std::string::npos)
        << lines;
}

}  // namespace
}  // namespace corbelwick::local_host::testing

namespace corbelwick::local_host::testing {
namespace {

TEST_F(SandboxTest, NoDescriptorIsInherited) {
    // A descriptor this process forgot to mark close-on-exec (the secret file, opened
    // without O_CLOEXEC) must not reach the command.
    int leaked = ::open((outside_ / "secret.txt").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto result = run("cat <&" + std::to_string(leaked));
    ::close(leaked);
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->exit_code, 0);
    EXPECT_NE(result->output.find("Bad file descriptor"), std::string::npos) << result->output;
    EXPECT_EQ(result->output.find(kSecret), std::string::npos) << result->output;
}

}  // namespace
}  // namespace corbelwick::local_host::testing
