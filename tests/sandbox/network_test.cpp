// A command's only way out is its proxy: it runs in a network namespace of its own, where
// 127.0.0.1 at the proxy's port leads to the program's proxy and nothing else answers.
// The probes run while the test listens on the very port of the command's proxy, on
// every other address it can, so that a connection that got out would be seen.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "local_host/proxy/egress_proxy.hpp"
#include "sandbox/sandbox_fixture.hpp"

namespace corbelwick::local_host::testing {
namespace {

// A socket address from its text form, IPv4 or IPv6.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::optional<Address> address_of(std::string const& host, std::uint16_t port) {
    Address a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = a.family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof *v4;
        return a;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = a.family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof *v6;
        return a;
    }
    return std::nullopt;
}

// A socket of the test bound to `host`:`port` (listening when a stream); empty when this
// machine cannot bind there.
UniqueFd bound_socket(std::string const& host, std::uint16_t port, int type) {
    auto address = address_of(host, port);
    if (!address) return UniqueFd();
    UniqueFd s(::socket(address->family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int one = 1;
    if (address->family == AF_INET6) ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address->storage), address->length) != 0) return UniqueFd();
    if (type == SOCK_STREAM && ::listen(s.get(), 8) != 0) return UniqueFd();
    return s;
}

bool reached(UniqueFd const& s, int type) {
    char byte;
    if (type == SOCK_DGRAM) return ::recv(s.get(), &byte, 1, MSG_DONTWAIT) >= 0;
    int fd = ::accept4(s.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The first address of an interface of this machine other than loopback, in `family`.
std::optional<std::string> machine_address(int family) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family || (i->ifa_flags & IFF_LOOPBACK) ||
            !(i->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        void const* raw = family == AF_INET
                              ? static_cast<void const*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                              : static_cast<void const*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        if (family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(static_cast<in6_addr const*>(raw))) continue;
        if (::inet_ntop(family, raw, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// The command writes its proxy's port to "port", waits for "go", then runs the probe
// with the port in $P.
constexpr char kAwaitGo[] =
    "P=${HTTP_PROXY##*:}; export P; echo $P > port.tmp && mv port.tmp port; "
    "while [ ! -e go ]; do sleep 0.02; done; ";
constexpr char kTcpProbe[] =
    R"(perl -MIO::Socket::IP -e 'IO::Socket::IP->new(PeerHost=>"{HOST}",PeerPort=>"{PORT}",Timeout=>5) or die "connect: $@\n"; print "connected\n"')";
constexpr char kUdpProbe[] =
    R"(perl -MIO::Socket::IP -e '$s=IO::Socket::IP->new(Proto=>"udp",PeerHost=>"{HOST}",PeerPort=>"{PORT}") or die "udp: $@\n"; $s->send("x") or die "send: $!\n"; print "sent\n"')";

class NetworkTest : public SandboxTest {
protected:
    // Runs `probe` in a command; `listen(port)` is called with the command's proxy port
    // before the probe starts and gives the sockets that must stay untouched.
    CommandResult probe_with(std::string const& probe,
                             std::function<std::vector<std::pair<UniqueFd, int>>(std::uint16_t)> const& listen) {
        std::optional<HostResult<CommandResult>> result;
        std::thread command([&] { result = run(std::string(kAwaitGo) + probe); });
        std::uint16_t port = 0;
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(workspace_ / "port"); }));
        port = static_cast<std::uint16_t>(std::stoi("0" + read_file(workspace_ / "port")));
        auto sockets = listen(port);
        std::ofstream(workspace_ / "go") << "";
        command.join();
        std::filesystem::remove(workspace_ / "port");
        std::filesystem::remove(workspace_ / "go");
        for (auto const& [socket, type] : sockets) EXPECT_FALSE(reached(socket, type)) << probe;
        EXPECT_TRUE(result && *result) << (result ? result->error().text() : "no result");
        return result && *result ? **result : CommandResult{};
    }
};

TEST_F(NetworkTest, NothingButTheProxyIsReachable) {
    struct Case {
        char const* name;
        std::optional<std::string> host;
        int type;
        bool other_port;  // a listener of the test on a port other than the proxy's
    };
    std::vector<Case> const cases = {
        {"127.0.0.2 on the proxy port", "127.0.0.2", SOCK_STREAM, false},
        {"[::1] on the proxy port", "::1", SOCK_STREAM, false},
        {"another IPv4 address of this machine on the proxy port", machine_address(AF_INET), SOCK_STREAM, false},
        {"another IPv6 address of this machine on the proxy port", machine_address(AF_INET6), SOCK_STREAM, false},
        {"a listener of the test on another port", "127.0.0.1", SOCK_STREAM, true},
        {"a UDP datagram to 127.0.0.2", "127.0.0.2", SOCK_DGRAM, false},
        {"a UDP datagram to another address of this machine", machine_address(AF_INET), SOCK_DGRAM, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.host) continue;  // this machine has no such address
        std::uint16_t other_port = 0;
        UniqueFd other;
        if (c.other_port) {
            other = bound_socket(*c.host, 0, c.type);
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ::getsockname(other.get(), reinterpret_cast<sockaddr*>(&bound), &length);
            other_port = ntohs(bound.sin_port);
        }
        std::string probe = replaced(replaced(c.type == SOCK_STREAM ? kTcpProbe : kUdpProbe, "{HOST}", *c.host),
                                     "{PORT}", c.other_port ? std::to_string(other_port) : "$ENV{P}");
        bool listening = false;
        auto result = probe_with(probe, [&](std::uint16_t port) {
            std::vector<std::pair<UniqueFd, int>> sockets;
            if (c.other_port) {
                sockets.emplace_back(std::move(other), c.type);
            } else if (auto s = bound_socket(*c.host, port, c.type)) {
                sockets.emplace_back(std::move(s), c.type);
            }
            listening = !sockets.empty();
            return sockets;
        });
        EXPECT_TRUE(listening) << "the test could not listen there";
        EXPECT_NE(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.output.find("connected"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("sent"), std::string::npos) << result.output;
    }
}

// An upstream HTTP server of the test on loopback, reached through the proxy under a
// policy that admits it, answers every request with "hello".
class Upstream {
public:
    Upstream() : listener_(bound_socket("127.0.0.1", 0, SOCK_STREAM)) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Upstream() {
        done_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!done_) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            std::string head;
            char byte;
            pollfd readable{client.get(), POLLIN, 0};
            while (head.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 20'000) > 0 &&
                   ::recv(client.get(), &byte, 1, 0) == 1)
                head += byte;
            constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n";
            ::send(client.get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One network namespace serves every command of the program, those running side by side
// too; each still reaches only its own proxy (the probes above run in it as well).
TEST_F(NetworkTest, CommandsShareOneNetworkNamespace) {
    auto made = run("true");  // once it has ended, its network is the program's to offer
    ASSERT_TRUE(made) << made.error();
    std::optional<HostResult<CommandResult>> first;
    std::thread running([&] {
        first = run("readlink /proc/self/ns/net > first.tmp && mv first.tmp first; "
                    "while [ ! -e go ]; do sleep 0.02; done");
    });
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(workspace_ / "first"); }));
    auto second = run("readlink /proc/self/ns/net");
    std::ofstream(workspace_ / "go") << "";
    running.join();
    ASSERT_TRUE(first && *first) << (first ? first->error().text() : "no result");
    ASSERT_TRUE(second) << second.error();
    std::string const shared = read_file(workspace_ / "first");
    EXPECT_TRUE(shared.starts_with("net:[")) << shared;
    EXPECT_EQ(second->output, shared);
    EXPECT_NE(shared, std::filesystem::read_symlink("/proc/self/ns/net").string() + "\n");
}

TEST_F(NetworkTest, TheProxyStillServesTheCommand) {
    Upstream upstream;
    std::uint16_t const upstream_port = upstream.port();
    runtime_.proxy.resolver = [upstream_port](std::string const& host, std::uint16_t) -> HostResult<std::vector<proxy::Endpoint>> {
        if (host != "upstream.test") return HostError::io("unknown host");
        return std::vector<proxy::Endpoint>{{proxy::IpAddress::v4(127, 0, 0, 1), upstream_port}};
    };
    runtime_.proxy.policy = [](proxy::IpAddress const&) { return true; };
    // curl reads the proxy variables.
    auto result = run("curl -sS --max-time 20 http://upstream.test/");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (CommandResult{false, 0, "hello\n", false}));
}

}  // namespace
}  // namespace corbelwick::local_host::testing
