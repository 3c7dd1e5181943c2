#pragma once
// What a client asks of the proxy, read from its request head: pure functions, so the
// rules can be checked on texts without sockets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/url.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host::proxy {

// The longest head without its end that is still read: the head may have one byte
// more, the last of its final CR LF CR LF.
inline constexpr std::size_t kMaxRequestHead = 16'384;

// The only refusal a client ever receives.
inline constexpr std::string_view kForbiddenResponse = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
// The answer to an admitted CONNECT; the tunnel starts after it.
inline constexpr std::string_view kTunnelEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// An admitted request before its host is resolved.
struct ProxyRequest {
    bool tunnel = false;  // CONNECT: relay bytes unread after the 200 answer
    std::string method;
    Url url;
    // The written port, else the scheme's default (80, 443).
    std::uint16_t port = 0;
    // The client's header lines in order, without their CR LF.
    std::vector<std::string> header_lines;
};

// A complete head read once: the request line (up to the first line feed, one CR before
// it removed) and the header lines after it, each ended by CR LF.
struct RequestHead {
    std::string_view request_line;
    std::vector<std::string_view> header_lines;
    // False when a header line holds a CR or LF outside its final CR LF or an empty line
    // comes before the last: servers would disagree on where such a head's lines end.
    bool well_formed = false;
};

// True when `head` ends a request head (its last four bytes are CR LF CR LF).
bool head_complete(std::string_view head);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool valid_utf8(std::string_view text);

// Splits a complete head (one that `head_complete` accepts).
RequestHead read_head(std::string_view head);

// The request line split at runs of white space (Unicode's White_Space set; the line is
// known to be UTF-8).
std::vector<std::string_view> request_line_parts(std::string_view request_line);

// Reads a complete head. Errors close the connection without a response:
// "PROXY_INVALID_REQUEST" (not UTF-8, not three request-line parts) and
// "PROXY_INVALID_URL" (target is not a URL, or has no host). nullopt means "refuse
// with the 403 response": a scheme other than http without CONNECT, user info, or a
// header section that is not well formed.
HostResult<std::optional<ProxyRequest>> parse_request(std::string_view head);

// The head sent upstream for a plain request: "METHOD path[?query] HTTP/1.1", the
// client's header lines in order without the hop-by-hop ones, "Connection: close".
std::string upstream_request_head(ProxyRequest const& request);

// True for the header names the proxy drops (ASCII case ignored, whole name).
bool hop_by_hop_header(std::string_view name);

}  // namespace corbelwick::local_host::proxy
