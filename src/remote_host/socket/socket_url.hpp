#pragma once
// Where the device socket connects: the stored API base with its scheme changed to wss,
// its path replaced by the socket path and its query kept.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::remote_host {

inline constexpr std::string_view kSocketPath = "/v1/local-devices/socket";

struct SocketTarget {
    std::string url;          // "wss://127.0.0.1:8443/v1/local-devices/socket?x=1"
    std::string host;         // what to resolve and verify: "127.0.0.1", "example.com", "::1"
    std::uint16_t port = 443;
    std::string host_header;  // host with ":port" when the port is not 443; IPv6 in brackets
    std::string target;       // path and query of the opening request
};

// Fails with the URL parser's text when the base does not parse, and with
// "Invalid WebSocket URL" for any scheme but https: the token never travels in the clear.
Result<SocketTarget> socket_target(std::string_view api_base);

}  // namespace corbelwick::remote_host
