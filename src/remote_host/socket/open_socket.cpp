// Opening the device socket, and the TLS settings it uses.

#include "remote_host/socket/open_socket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>

#include <functional>

#include "platform/http/compiled_roots.hpp"
#include "remote_host/protocol/session_texts.hpp"

namespace corbelwick::remote_host {

using namespace socket_session;

Result<std::shared_ptr<TlsClientContext>> make_tls_client_context(std::optional<std::string> const& roots_pem) {
    auto out = std::make_shared<TlsClientContext>();
    error_code error;
    out->context.set_verify_mode(ssl::verify_peer, error);
    if (!error) {
        if (roots_pem) {
            out->context.add_certificate_authority(asio::buffer(*roots_pem), error);
        } else {
            out->context.set_default_verify_paths(error);
            // A test build's own roots (empty otherwise), fixed when it was built.
            auto extra = platform::http::extra_trusted_roots();
            if (!error && !extra.empty()) out->context.add_certificate_authority(asio::buffer(extra), error);
        }
    }
    if (error) return Error(error.message());
    SSL_CTX_set_min_proto_version(out->context.native_handle(), TLS1_2_VERSION);
    return out;
}

namespace {

bool is_ip_address(std::string const& host) {
    error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// Helpers that build callbacks outside any coroutine: g++ 12 destroys the captures of a
// lambda written inside a coroutine twice.
void set_bearer_token(Stream& ws, std::string const& token) {
    ws.set_option(websocket::stream_base::decorator([authorization = "Bearer " + token](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
    }));
}

void cancel_resolver(tcp::resolver* resolver) { resolver->cancel(); }

// Our frames are masked (client role) in this buffer, and each buffer's worth is written
// as a frame of its own, with its own TLS record and socket write. At the library's 4 KiB
// a 64 KiB file read's result (87 KB of base64) took 22 of each and its trip over the
// socket twice as long as with 64 KiB, which sends it as two frames. Set before the
// handshake, as the library requires.
constexpr std::size_t kWriteBufferBytes = 64 * 1024;

}  // namespace

// Resolve, connect (each address in turn), TLS with the host name checked, then the
// WebSocket handshake with the bearer token; all within the opening time limit.
asio::awaitable<Result<void>> open_socket(std::shared_ptr<Session> session, LinkState const& link,
                                                        SocketTarget const& target, std::string const& token) {
    tcp::resolver resolver(session->strand);
    Deadline deadline(session, link.timings.open_timeout, std::bind(cancel_resolver, &resolver));

    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(target.host, std::to_string(target.port), kNoThrow);
    if (resolve_error) co_return deadline.failure(resolve_error);
    auto [connect_error, endpoint] =
        co_await asio::async_connect(beast::get_lowest_layer(session->ws), endpoints, kNoThrow);
    (void)endpoint;
    if (connect_error) co_return deadline.failure(connect_error);
    // Small frames (accepted, then the result) must not wait for the peer's delayed ACK.
    error_code ignored;
    beast::get_lowest_layer(session->ws).set_option(tcp::no_delay(true), ignored);

    auto& tls = session->ws.next_layer();
    if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
        co_return Error(std::string(texts::kTlsServerNameFailed));
    tls.set_verify_callback(ssl::host_name_verification(target.host));
    auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
    if (tls_error) co_return deadline.failure(tls_error);

    set_bearer_token(session->ws, token);
    session->ws.write_buffer_bytes(kWriteBufferBytes);
    auto [handshake_error] = co_await session->ws.async_handshake(target.host_header, target.target, kNoThrow);
    if (handshake_error) co_return deadline.failure(handshake_error);
    co_return Result<void>();
}

}  // namespace corbelwick::remote_host
