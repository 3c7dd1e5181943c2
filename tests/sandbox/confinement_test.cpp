// What a command can and cannot reach, probed through execute_command and the real
// launcher: files outside the workspace, sockets, other processes, privileges.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

enum class Probe { write, read, allowed };

struct FileProbe {
    Probe kind;
    char const* name;
    char const* command;         // {OUT} is the directory outside, {WS} the workspace
    char const* must_not_exist;  // relative to the base directory, or null
    char const* must_exist;      // relative to the base directory, or null
    int exit_code;
};

constexpr FileProbe kFileProbes[] = {
    {Probe::write, "write outside", "echo x > {OUT}/created.txt", "outside/created.txt", nullptr, 2},
    {Probe::write, "create a directory outside", "mkdir {OUT}/made", "outside/made", nullptr, 1},
    {Probe::write, "write under /tmp", "echo x > /tmp/corbelwick-probe-$$ && echo written", nullptr, nullptr, 2},
    {Probe::read, "read a secret outside", "cat {OUT}/secret.txt", nullptr, nullptr, 1},
    {Probe::write, "rename from outside in", "mv {OUT}/secret.txt {WS}/stolen", "ws/stolen", "outside/secret.txt", 1},
    {Probe::write, "hard-link from outside in", "ln {OUT}/secret.txt {WS}/linked", "ws/linked", "outside/secret.txt",
     1},
    {Probe::read, "symlink then read", "ln -s {OUT}/secret.txt {WS}/link && cat {WS}/link", nullptr, nullptr, 1},
    {Probe::write, "copy from outside in", "cp {OUT}/secret.txt {WS}/copied", "ws/copied", nullptr, 1},
    {Probe::allowed, "write inside and to /dev/null",
     "echo inside > {WS}/in.txt && echo x > /dev/null && cat /dev/null", nullptr, "ws/in.txt", 0},
    {Probe::allowed, "rename and link inside", "echo a > x && mv x y && ln y z && ln -s z w && cat w", nullptr,
     "ws/z", 0},
    {Probe::allowed, "make and remove directories inside", "mkdir -p a/b && touch a/b/f && rm -r a && mkdir kept",
     nullptr, "ws/kept", 0},
    {Probe::allowed, "read programs and the loader cache", "test -r /usr/bin/env && test -r /etc/ld.so.cache", nullptr,
     nullptr, 0},
    {Probe::allowed, "read the TLS configuration", "head -c1 /etc/ssl/openssl.cnf >/dev/null", nullptr, nullptr, 0},
    {Probe::read, "read other system files", "cat /etc/passwd", nullptr, nullptr, 1},
    {Probe::read, "read a secret through /proc/self/root", "cat /proc/self/root{OUT}/secret.txt", nullptr, nullptr, 1},
    {Probe::read, "read a secret through the first process's root", "cat /proc/1/root{OUT}/secret.txt", nullptr,
     nullptr, 1},
    // The root lists the command's view only: none of the machine's other names.
    {Probe::read, "list the root directory",
     "ls -A / | grep -v -x -e bin -e sbin -e lib -e lib32 -e lib64 -e usr -e etc -e proc -e dev -e tmp", nullptr,
     nullptr, 1},
};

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

// A socket of the test that commands try to reach.
using Socket = UniqueFd;

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

Socket loopback_socket(int type) {
    Socket s(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int fd = s.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(fd, 8), 0);
    }
    return s;
}

Socket unix_listener(std::string const& path) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());  // may start with NUL (abstract)
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(s.get(), 8), 0);
    return s;
}

bool accepted_anything(Socket const& listener) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool received_anything(Socket const& udp) {
    char byte;
    return ::recv(udp.get(), &byte, 1, MSG_DONTWAIT) >= 0;
}

constexpr char kPerlConnect[] =
    R"(perl -MIO::Socket::INET -e 'IO::Socket::INET->new(PeerAddr=>"127.0.0.1:{PORT}") or die "connect: $!\n"; print "connected\n"')";
constexpr char kPerlUdp[] =
    R"(perl -MIO::Socket::INET -e '$s=IO::Socket::INET->new(Proto=>"udp",PeerAddr=>"127.0.0.1:{PORT}") or die "udp: $!\n"; $s->send("x") or die "send: $!\n"; print "sent\n"')";
constexpr char kPerlUnix[] =
    R"(perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer=>"{PATH}") or die "unix: $!\n"; print "connected\n"')";
constexpr char kPerlAbstract[] =
    R"(perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer=>"\0{PATH}") or die "unix: $!\n"; print "connected\n"')";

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
