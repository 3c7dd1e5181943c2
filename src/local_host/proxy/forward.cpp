// One client connection, from its request head to the end of its relay.

#include "local_host/proxy/forward.hpp"

#include <sys/socket.h>

#include <system_error>
#include <thread>

#include "local_host/host_texts.hpp"
#include "local_host/proxy/proxy_request.hpp"
#include "local_host/proxy/socket_io.hpp"
#include "local_host/proxy/stream_relay.hpp"

namespace corbelwick::local_host::proxy {
namespace {

// The head, one byte per read so that nothing after it (a request body, the TLS
// stream of a tunnel) is consumed here. nullopt when the client closed first.
HostResult<std::optional<std::string>> read_request_head(int fd) {
    std::string head;
    for (;;) {
        if (head_complete(head)) return std::optional<std::string>(std::move(head));
        if (head.size() > kMaxRequestHead)
            return HostError(codes::PROXY_HEADER_TOO_LARGE, texts::kProxyRequestRejected);
        char byte = 0;
        if (TRY(receive_some(fd, &byte, 1)) == 0) return std::optional<std::string>();
        head.push_back(byte);
    }
}

// Address literals are used as written; only names go to the resolver.
HostResult<std::vector<Endpoint>> target_endpoints(ProxyRequest const& request, Resolver const& resolver) {
    UrlHost const& host = request.url.parsed_host();
    if (host.kind == HostKind::ipv4) return std::vector<Endpoint>{{IpAddress::v4(host.ipv4), request.port}};
    if (host.kind == HostKind::ipv6) return std::vector<Endpoint>{{IpAddress::v6(host.ipv6), request.port}};
    return resolver(host.text, request.port);
}

// Every address is judged, not only the one connected to: a name that resolves to
// one private address among public ones is refused.
bool admitted(std::uint16_t port, std::vector<Endpoint> const& endpoints, AddressPolicy const& policy) {
    if (port != 80 && port != 443) return false;
    if (endpoints.empty()) return false;
    for (auto const& endpoint : endpoints)
        if (!policy(endpoint.address)) return false;
    return true;
}

// Both directions until each ends, a thread each: each waits in blocking calls, so the
// sockets' own time-outs and the stop's shutdown end it without timers or polling of
// ours, and neither direction ever waits for the other. The client-to-upstream relay
// runs on its own thread and, at the client's end of stream, half-closes the upstream
// so that the response still flows back; the end of the upstream's stream ends
// everything.
HostResult<void> relay(int client, int upstream) {
    std::thread to_upstream;
    try {
        to_upstream = std::thread([client, upstream] {
            relay_stream(client, upstream);
            ::shutdown(upstream, SHUT_WR);
        });
    } catch (std::system_error const& failure) {
        return HostError::from_errno(failure.code().value());
    }
    relay_stream(upstream, client);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
    to_upstream.join();
    return {};
}

}  // namespace

HostResult<void> forward(UniqueFd client_fd, ProxyOptions const& options, ConnectionTracker& tracker) {
    TrackedSocket const client(std::move(client_fd), tracker);
    if (!client.usable()) return {};
    // An accepted socket must not keep the listener's non-blocking mode.
    TRY(set_blocking(client.get()));
    TRY(set_io_timeouts(client.get(), options.timings.client_io));

    auto const head = TRY(read_request_head(client.get()));
    if (!head) return {};
    auto const request = TRY(parse_request(*head));
    if (!request) return send_all(client.get(), kForbiddenResponse);

    // The name is resolved before the port is judged, and the address connected to
    // is one that was judged: nothing is resolved twice.
    auto const endpoints = TRY(target_endpoints(*request, options.resolver));
    if (tracker.stopping()) return {};
    if (!admitted(request->port, endpoints, options.policy)) return send_all(client.get(), kForbiddenResponse);

    TrackedSocket const upstream(TRY(connect_with_timeout(endpoints.front(),
                                                          options.timings.upstream_connect, tracker.wake_fd())),
                                 tracker);
    if (!upstream.usable()) return {};
    TRY(set_io_timeouts(upstream.get(), options.timings.upstream_io));

    if (request->tunnel)
        TRY(send_all(client.get(), kTunnelEstablished));
    else
        TRY(send_all(upstream.get(), upstream_request_head(*request)));
    (void)relay(client.get(), upstream.get());
    return {};
}

HostResult<void> forward(UniqueFd client, ProxyOptions const& options) {
    auto tracker = TRY(ConnectionTracker::create());
    if (!options.resolver || !options.policy) {
        ProxyOptions filled = options;
        if (!filled.resolver) filled.resolver = system_resolve;
        if (!filled.policy) filled.policy = public_address;
        return forward(std::move(client), filled, *tracker);
    }
    return forward(std::move(client), options, *tracker);
}

}  // namespace corbelwick::local_host::proxy
