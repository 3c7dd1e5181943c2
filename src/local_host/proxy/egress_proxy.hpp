#pragma once
// The egress proxy of one sandboxed command: an HTTP proxy on 127.0.0.1 that lets the
// command reach public web servers only. It admits plain "http" requests (absolute
// URL) and CONNECT tunnels, to ports 80 and 443, when every address the host resolves
// to passes the address policy; everything else gets one fixed 403 response or a
// closed connection. Tunnels are passed through unread (no TLS is verified or ended).
//
//   auto proxy = TRY(PublicProxy::start());        // listener on 127.0.0.1:<port>
//   ... child gets HTTP_PROXY=http://127.0.0.1:<proxy.port()> ...
//   proxy.stop();                                  // also done by the destructor
//
// Threads: one accept thread per proxy (for all its listeners), one thread per client
// connection and one copy thread per forwarded upstream connection. A slow client holds
// only its own thread. The proxy keeps no log: a refused or failed connection is seen
// only by its client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"
#include "local_host/proxy/ip_address.hpp"

namespace corbelwick::local_host::proxy {

// True when `address` may be reached from a sandboxed command: a public unicast
// address (not private, loopback, link-local, shared, documentation, benchmarking,
// multicast or reserved; IPv4-mapped IPv6 addresses are judged as IPv4).
bool public_address(IpAddress const& address);

// Resolves a host name (the URL's ASCII host) for a connection to `port`. Gives the
// endpoints in the resolver's order (possibly none) or "LOCAL_IO_ERROR" with the
// resolver's text. The proxy judges every endpoint's address and connects to the
// first endpoint as given. Called from connection threads, several at once; it must
// stay callable until the proxy's stop() has returned.
using Resolver =
    std::function<HostResult<std::vector<Endpoint>>(std::string const& host, std::uint16_t port)>;
// Decides whether one resolved address may be reached. Called from connection threads.
using AddressPolicy = std::function<bool(IpAddress const&)>;

// The system resolver (getaddrinfo, stream sockets); every endpoint has `port`.
HostResult<std::vector<Endpoint>> system_resolve(std::string const& host, std::uint16_t port);

struct ProxyTimings {
    // Read and write time-out of the client connection (each call).
    std::chrono::milliseconds client_io{15'000};
    // Time-out of the connect to the upstream address.
    std::chrono::milliseconds upstream_connect{10'000};
    // Read and write time-out of the upstream connection (each call).
    std::chrono::milliseconds upstream_io{15'000};
    // Longest pause of the accept loop when no connection is waiting.
    std::chrono::milliseconds accept_backoff{25};
    // How long stop() waits for connection threads that it cannot wake (a thread
    // inside the system resolver); such a thread ends by itself after its lookup.
    std::chrono::milliseconds stop_grace{2'000};
};

// An empty resolver or policy stands for the default one.
struct ProxyOptions {
    Resolver resolver = system_resolve;
    AddressPolicy policy = public_address;
    ProxyTimings timings{};
};

class PublicProxy {
public:
    // Binds 127.0.0.1:0, reads the chosen port and starts the accept thread. Any
    // failing step gives "LOCAL_IO_ERROR" and leaves nothing open or running.
    static HostResult<PublicProxy> start(ProxyOptions options = {});

    PublicProxy(PublicProxy&&) noexcept;
    PublicProxy& operator=(PublicProxy&&) noexcept;
    PublicProxy(PublicProxy const&) = delete;
    PublicProxy& operator=(PublicProxy const&) = delete;
    ~PublicProxy();  // stop()

    // The port of the listener on 127.0.0.1.
    std::uint16_t port() const { return port_; }

    // Accepts on `listener` as well, in the same way, on the same thread and until
    // stop(): the same port on 127.0.0.1 inside the command's network namespace, made
    // there by the launcher. "LOCAL_IO_ERROR" when the accept thread cannot be told;
    // the listener is served all the same once the thread next looks.
    HostResult<void> serve_also(UniqueFd listener);

    // Ends the proxy: closes the listener (later connections are refused), ends every
    // connection it serves (tunnels included) and waits for its threads, so nothing of
    // the command's proxy outlives the command. Returns at once, except that a thread
    // inside the system resolver is waited for at most `stop_grace` (it then ends by
    // itself after its lookup, connecting nowhere). Idempotent; call it from the owner.
    void stop();

    struct Shared;  // state shared with the proxy's threads

private:
    PublicProxy(std::shared_ptr<Shared> shared, std::thread accept_thread, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::thread accept_thread_;
    std::uint16_t port_ = 0;
};

// Serves one accepted client connection to its end on the calling thread: reads the
// request head, refuses or connects, then relays until both sides are done. Errors
// are what closed the connection without a response ("PROXY_HEADER_TOO_LARGE",
// "PROXY_INVALID_REQUEST", "PROXY_INVALID_URL", "LOCAL_IO_ERROR"); a refusal with the
// 403 response and a finished relay are normal ends. The connection is always closed.
HostResult<void> forward(UniqueFd client, ProxyOptions const& options);

}  // namespace corbelwick::local_host::proxy
