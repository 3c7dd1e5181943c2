#pragma once
// Opening the device socket: resolve, connect, TLS with the host name checked, then the
// WebSocket handshake with the bearer token, all within the opening time limit.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "remote_host/link/link_state.hpp"
#include "remote_host/socket/socket_session.hpp"
#include "remote_host/socket/socket_url.hpp"

namespace corbelwick::remote_host {

// The TLS settings of the device socket (declared in connection.hpp).
class TlsClientContext {
public:
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
};

// Opens `session`'s socket to `target`.
boost::asio::awaitable<Result<void>> open_socket(std::shared_ptr<socket_session::Session> session,
                                                 LinkState const& link, SocketTarget const& target,
                                                 std::string const& token);

}  // namespace corbelwick::remote_host
