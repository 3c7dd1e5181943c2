#pragma once
// Loopback plumbing for the proxy's tests: a small TCP server whose connections run a
// handler each, client helpers with bounded waits, and a fake resolver and policy that
// let the proxy reach such a server.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/proxy/egress_proxy.hpp"
#include "support/wait.hpp"

namespace proxy_test {

using corbelwick::UniqueFd;
using namespace corbelwick::local_host::proxy;
using namespace std::chrono_literals;

// Every wait of a test helper ends after this, so a broken proxy fails a test instead
// of hanging it. Generous, as the sanitized suite runs in parallel on loaded machines;
// the waits end as soon as the awaited thing happens.
inline constexpr std::chrono::milliseconds kTestIo = 20'000ms;

// A blocking connection to 127.0.0.1:`port` with kTestIo time-outs; empty on failure.
UniqueFd connect_loopback(std::uint16_t port);
// A connected pair of TCP sockets on loopback: {client side, server side}.
std::pair<UniqueFd, UniqueFd> tcp_pair();

void send_text(int fd, std::string_view bytes);
// Everything until the peer's end of stream (or an error or time-out).
std::string read_all(int fd);
// Exactly `count` bytes, fewer when the stream ends first.
std::string read_exact(int fd, std::size_t count);
// Bytes up to and including the first `end`, or all bytes up to the end of stream.
std::string read_until(int fd, std::string_view end);
// True when the peer closed (end of stream) within kTestIo.
bool peer_closed(int fd);
// `size` bytes of every value, the same for the same seed.
std::string random_bytes(std::size_t size, unsigned seed);

// A TCP server on 127.0.0.1 with an ephemeral port; each accepted connection runs
// `handler` on its own thread. The destructor ends and joins everything.
class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();

    std::uint16_t port() const { return port_; }
    Endpoint endpoint() const { return {IpAddress::v4(127, 0, 0, 1), port_}; }
    int connections() const { return connections_.load(); }

private:
    void accept_loop();

    Handler handler_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A resolver that knows a few names and counts its lookups; unknown names fail.
class FakeResolver {
public:
    void add(std::string name, std::vector<Endpoint> endpoints);
    Resolver resolver();
    int lookups() const { return lookups_->load(); }

private:
    std::shared_ptr<std::map<std::string, std::vector<Endpoint>>> names_ =
        std::make_shared<std::map<std::string, std::vector<Endpoint>>>();
    std::shared_ptr<std::atomic<int>> lookups_ = std::make_shared<std::atomic<int>>(0);
};

// The real policy, except that 127.0.0.1 (where test servers listen) is reachable.
bool policy_admitting_loopback(IpAddress const& address);

// Options for a proxy that reaches the names of `dns`, with the real policy widened
// to 127.0.0.1 and the given timings.
ProxyOptions loopback_options(FakeResolver& dns, ProxyTimings timings = {});

// A loopback port whose connection attempts hang: its listener's queue is full and
// it never accepts, so further handshakes get no answer.
struct HangingPort {
    UniqueFd listener;
    UniqueFd filler;
    std::uint16_t port = 0;
};
HangingPort hanging_port();

// A loopback port with no listener: connections to it are refused.
std::uint16_t closed_port();

// The number of threads of this process.
int thread_count();
// Waits (bounded) until the process has `expected` threads; returns the last count.
int wait_for_thread_count(int expected);

}  // namespace proxy_test
