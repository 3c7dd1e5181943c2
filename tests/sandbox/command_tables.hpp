#pragma once
// The commands that probe a command's confinement, shared by the tests that run them on
// this machine and on the older kernels it reproduces: escapes that must fail, everyday
// tools that must work, and the sockets of the test that escapes try to reach.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {

enum class Probe { write, read, allowed };

struct FileProbe {
    Probe kind;
    char const* name;
    char const* command;         // {OUT} is the directory outside, {WS} the workspace
    char const* must_not_exist;  // relative to the base directory, or null
    char const* must_exist;      // relative to the base directory, or null
    int exit_code;
};

inline constexpr FileProbe kFileProbes[] = {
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

struct ToolCase {
    char const* name;
    char const* command;
    char const* output;  // exactly, with exit code 0
    bool lists_the_root = false;  // works only in a filesystem view: outside one, / may not be listed
};

inline constexpr ToolCase kEverydayTools[] = {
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
    {"ls / lists the view", "ls / | grep -x -e usr -e proc -e dev", "dev\nproc\nusr\n", true},
    {"find / -maxdepth 1", "find / -maxdepth 1 | grep -x -e /usr -e /etc | sort", "/etc\n/usr\n", true},
    {"/dev/fd for process substitution", "cat /dev/fd/0 <<EOF\nhere\nEOF", "here\n"},
};

// A socket of the test that commands try to reach.
using Socket = UniqueFd;

inline std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline Socket loopback_socket(int type) {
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

inline Socket unix_listener(std::string const& path) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());  // may start with NUL (abstract)
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(s.get(), 8), 0);
    return s;
}

inline bool accepted_anything(Socket const& listener) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

inline bool received_anything(Socket const& udp) {
    char byte;
    return ::recv(udp.get(), &byte, 1, MSG_DONTWAIT) >= 0;
}

inline constexpr char kPerlConnect[] =
    R"(perl -MIO::Socket::INET -e 'IO::Socket::INET->new(PeerAddr=>"127.0.0.1:{PORT}") or die "connect: $!\n"; print "connected\n"')";
inline constexpr char kPerlUdp[] =
    R"(perl -MIO::Socket::INET -e '$s=IO::Socket::INET->new(Proto=>"udp",PeerAddr=>"127.0.0.1:{PORT}") or die "udp: $!\n"; $s->send("x") or die "send: $!\n"; print "sent\n"')";
inline constexpr char kPerlUnix[] =
    R"(perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer=>"{PATH}") or die "unix: $!\n"; print "connected\n"')";
inline constexpr char kPerlAbstract[] =
    R"(perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Peer=>"\0{PATH}") or die "unix: $!\n"; print "connected\n"')";

}  // namespace corbelwick::local_host::testing
