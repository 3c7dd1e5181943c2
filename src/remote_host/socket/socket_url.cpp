#include "remote_host/socket/socket_url.hpp"

#include "common/url/url.hpp"
#include "remote_host/protocol/session_texts.hpp"

namespace corbelwick::remote_host {

Result<SocketTarget> socket_target(std::string_view api_base) {
    auto url = TRY(Url::parse(api_base));
    if (url.scheme() != "https" || !url.has_host() || url.hostname().empty())
        return Error(std::string(texts::kInvalidWebSocketUrl));

    SocketTarget out;
    out.port = url.port_or_default().value_or(443);
    out.host = url.hostname();
    if (url.host_kind() == HostKind::ipv6 && out.host.size() >= 2) out.host = out.host.substr(1, out.host.size() - 2);
    out.host_header = url.host();
    out.target = std::string(kSocketPath);
    if (url.query()) out.target += "?" + *url.query();
    // User information is not carried over: the socket authenticates with the token only.
    out.url = "wss://" + out.host_header + out.target;
    return out;
}

}  // namespace corbelwick::remote_host
