#pragma once
// One authenticated device socket session (`remote_host::connection`): opens the wss
// connection from the stored API base, answers the service's messages, writes heartbeats
// and the results of its invocation tasks, and ends with an error (none for a clean end)
// that the reconnect loop records.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "remote_host/link/credentials.hpp"
#include "remote_host/link/link_state.hpp"

namespace corbelwick::remote_host {

// The TLS settings of the device socket: peers verified against the system's roots (or
// the given PEM roots in tests), host name checked.
class TlsClientContext;
Result<std::shared_ptr<TlsClientContext>> make_tls_client_context(std::optional<std::string> const& roots_pem);

// Runs one session to its end: success for a clean end (a close frame from the service,
// or a stop noticed at a heartbeat tick), else the error the session ended with.
boost::asio::awaitable<Result<void>> connection(std::shared_ptr<LinkState> link, Credentials credentials,
                                                std::uint64_t own_generation);

}  // namespace corbelwick::remote_host
