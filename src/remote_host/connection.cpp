// The device socket session. Everything of one session runs on one strand: the main loop,
// the reader and the heartbeat timer. The main loop is the only writer; the reader hands
// it one frame at a time; invocation tasks reach it only through the outbox.

#include "remote_host/connection.hpp"

#include "platform/http/compiled_roots.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <functional>
#include <random>

#include "remote_host/client_message.hpp"
#include "remote_host/device_token.hpp"
#include "remote_host/invocation_task.hpp"
#include "remote_host/runtime.hpp"
#include "remote_host/server_message.hpp"
#include "remote_host/session_channels.hpp"
#include "remote_host/session_texts.hpp"
#include "remote_host/socket_url.hpp"

namespace corbelwick::remote_host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

class TlsClientContext {
public:
    ssl::context context{ssl::context::tls_client};
};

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

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;
using Stream = websocket::stream<ssl::stream<tcp::socket>>;

std::string timeout_text() { return beast::make_error_code(beast::error::timeout).message(); }

struct ReadEvent {
    enum class Kind { text, binary, close, ended, failed } kind = Kind::ended;
    std::string data;  // the text, or the failure's text

    bool terminal() const { return kind == Kind::close || kind == Kind::ended || kind == Kind::failed; }
};

struct SessionEnd {
    std::optional<std::string> text;
};
// Absent: the session carries on.
using Step = std::optional<SessionEnd>;

struct Session {
    Session(Strand strand, ssl::context& tls)
        : strand(strand), ws(strand, tls), frames(strand, 1), heartbeat(strand) {}

    Strand strand;
    Stream ws;
    // The reader's next frame; one at a time, so the reader waits while the loop writes.
    asio::experimental::concurrent_channel<void(error_code, ReadEvent)> frames;
    asio::steady_timer heartbeat;
    bool tick_pending = false;
    bool peer_closed = false;  // the service's close frame has arrived
    bool ended = false;
    std::chrono::steady_clock::time_point last_seen;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<DispatchGate> gate;

    void drop_socket() {
        error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    }
};

// Closes the socket (and runs `on_expiry`) when an operation takes longer than allowed,
// so the awaited operation fails at once. Lives on the session's strand.
class Deadline {
public:
    Deadline(std::shared_ptr<Session> session, std::chrono::milliseconds limit,
             std::function<void()> on_expiry = {})
        : timer_(session->strand), state_(std::make_shared<State>()) {
        timer_.expires_after(limit);
        timer_.async_wait([session, state = state_, on_expiry = std::move(on_expiry)](error_code error) {
            if (error || !state->armed) return;
            state->fired = true;
            if (on_expiry) on_expiry();
            session->drop_socket();
        });
    }
    ~Deadline() {
        state_->armed = false;
        timer_.cancel();
    }
    Deadline(Deadline const&) = delete;
    Deadline& operator=(Deadline const&) = delete;

    // The failure's text: the timeout when the deadline closed the socket.
    std::string text(error_code const& error) const { return state_->fired ? timeout_text() : error.message(); }

private:
    struct State {
        bool armed = true;
        bool fired = false;
    };
    asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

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

// Control frames (ping, pong, close) count as signs of life too.
void watch_control_frames(std::shared_ptr<Session> const& session, std::shared_ptr<Clock const> clock) {
    session->ws.control_callback([raw = session.get(), clock](websocket::frame_type kind, beast::string_view) {
        raw->last_seen = clock->monotonic_now();
        if (kind == websocket::frame_type::close) raw->peer_closed = true;
    });
}

std::optional<ReadEvent> take_frame(Session& session) {
    std::optional<ReadEvent> event;
    session.frames.try_receive([&](error_code error, ReadEvent value) {
        if (!error) event = std::move(value);
    });
    return event;
}

void cancel_resolver(tcp::resolver* resolver) { resolver->cancel(); }

// Resolve, connect (each address in turn), TLS with the host name checked, then the
// WebSocket handshake with the bearer token; all within the opening time limit.
asio::awaitable<std::optional<std::string>> open_socket(std::shared_ptr<Session> session, LinkState const& link,
                                                        SocketTarget const& target, std::string const& token) {
    tcp::resolver resolver(session->strand);
    Deadline deadline(session, link.timings.open_timeout, std::bind(cancel_resolver, &resolver));

    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(target.host, std::to_string(target.port), kNoThrow);
    if (resolve_error) co_return deadline.text(resolve_error);
    auto [connect_error, endpoint] =
        co_await asio::async_connect(beast::get_lowest_layer(session->ws), endpoints, kNoThrow);
    (void)endpoint;
    if (connect_error) co_return deadline.text(connect_error);
    // Small frames (accepted, then the result) must not wait for the peer's delayed ACK.
    error_code ignored;
    beast::get_lowest_layer(session->ws).set_option(tcp::no_delay(true), ignored);

    auto& tls = session->ws.next_layer();
    if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
        co_return std::string("could not set the TLS server name");
    tls.set_verify_callback(ssl::host_name_verification(target.host));
    auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
    if (tls_error) co_return deadline.text(tls_error);

    set_bearer_token(session->ws, token);
    auto [handshake_error] = co_await session->ws.async_handshake(target.host_header, target.target, kNoThrow);
    if (handshake_error) co_return deadline.text(handshake_error);
    co_return std::nullopt;
}

// One text frame, flushed; a peer that stops reading cannot hold it longer than the
// write time limit. Returns the failure's text. The text is taken by value: it must live
// in this frame for the whole write, whatever temporary the caller built it from.
//
// A close frame from the service aborts a write that is under way; the session then
// ends as for any close frame, cleanly.
asio::awaitable<Step> write_text(std::shared_ptr<Session> session, LinkState const& link, std::string text) {
    Deadline deadline(session, link.timings.write_timeout);
    session->ws.text(true);
    auto [error, written] = co_await session->ws.async_write(asio::buffer(text), kNoThrow);
    (void)written;
    if (!error) co_return std::nullopt;
    if (session->peer_closed) co_return SessionEnd{};
    co_return SessionEnd{deadline.text(error)};
}

asio::awaitable<void> read_loop(std::shared_ptr<Session> session, std::shared_ptr<Clock const> clock) {
    beast::flat_buffer buffer;
    while (!session->ended) {
        auto [error, size] = co_await session->ws.async_read(buffer, kNoThrow);
        (void)size;
        if (session->ended) co_return;
        ReadEvent event;
        if (!error) {
            session->last_seen = clock->monotonic_now();
            event.kind = session->ws.got_text() ? ReadEvent::Kind::text : ReadEvent::Kind::binary;
            event.data = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
        } else if (error == websocket::error::closed || session->peer_closed) {
            session->last_seen = clock->monotonic_now();
            event.kind = ReadEvent::Kind::close;
        } else if (error == asio::error::eof || error == ssl::error::stream_truncated) {
            event.kind = ReadEvent::Kind::ended;
        } else {
            event.kind = ReadEvent::Kind::failed;
            event.data = error.message();
        }
        bool terminal = event.terminal();
        auto [send_error] = co_await session->frames.async_send(error_code{}, std::move(event), kNoThrow);
        if (send_error || session->ended) co_return;
        if (session->outbox) session->outbox->notify();
        if (terminal) co_return;
    }
}

// Ticks at once, then every interval, keeping its own schedule.
asio::awaitable<void> heartbeat_loop(std::shared_ptr<Session> session, std::chrono::milliseconds interval) {
    auto next = std::chrono::steady_clock::now();
    while (!session->ended) {
        session->heartbeat.expires_at(next);
        auto [error] = co_await session->heartbeat.async_wait(kNoThrow);
        if (error || session->ended) co_return;
        session->tick_pending = true;
        if (session->outbox) session->outbox->notify();
        next += interval;
    }
}

void mark_connected(RemoteStatus& status) {
    status.connected = true;
    status.error.reset();
}

class SessionLoop {
public:
    SessionLoop(std::shared_ptr<Session> session, std::shared_ptr<LinkState> link, Credentials credentials,
                std::uint64_t own_generation)
        : session_(std::move(session)), link_(std::move(link)), credentials_(std::move(credentials)),
          own_generation_(own_generation), random_(std::random_device{}()) {}

    asio::awaitable<SessionEnd> run() {
        for (;;) {
            // Start the readiness checks at a random source so that none starves.
            int start = static_cast<int>(random_() % 3);
            bool handled = false;
            for (int i = 0; i < 3 && !handled; ++i) {
                Step step;
                switch ((start + i) % 3) {
                case 0:
                    if (!session_->tick_pending) continue;
                    session_->tick_pending = false;
                    handled = true;
                    step = co_await on_tick();
                    break;
                case 1: {
                    auto entry = session_->outbox->try_pop();
                    if (!entry) continue;
                    handled = true;
                    step = co_await on_result(std::move(*entry));
                    break;
                }
                case 2: {
                    auto event = take_frame(*session_);
                    if (!event) continue;
                    handled = true;
                    step = co_await on_frame(std::move(*event));
                    break;
                }
                }
                if (step) co_return std::move(*step);
            }
            if (!handled) co_await session_->outbox->wait_notified();
        }
    }

private:
    asio::awaitable<Step> on_tick() {
        if (!link_->current(own_generation_)) {
            // Wanted no more: close politely, but never wait long for the peer.
            Deadline deadline(session_, link_->timings.close_timeout);
            co_await session_->ws.async_close(websocket::close_code::normal, kNoThrow);
            co_return SessionEnd{};
        }
        if (link_->clock->monotonic_now() - session_->last_seen > link_->timings.lease_expiry)
            co_return SessionEnd{std::string(texts::lease_expired)};
        // Arguments of coroutines are built as named values first: g++ 12 mishandles a
        // temporary passed by value to a coroutine (it is destroyed twice).
        std::string heartbeat = heartbeat_message();
        co_return co_await write_text(session_, *link_, std::move(heartbeat));
        co_return std::nullopt;
    }

    asio::awaitable<Step> on_result(OutboxEntry entry) {
        auto end = co_await write_text(session_, *link_, std::move(entry.message));
        // The call counts as running until its result has been handed to the socket.
        entry.lease.reset();
        if (end) co_return end;
        co_return std::nullopt;
    }

    asio::awaitable<Step> on_frame(ReadEvent event) {
        switch (event.kind) {
        case ReadEvent::Kind::close: co_return SessionEnd{};
        case ReadEvent::Kind::ended: co_return SessionEnd{std::string(texts::connection_closed)};
        case ReadEvent::Kind::failed: co_return SessionEnd{std::move(event.data)};
        case ReadEvent::Kind::binary: co_return std::nullopt;
        case ReadEvent::Kind::text: break;
        }
        auto message = read_server_message(event.data, credentials_);
        if (!message) co_return SessionEnd{std::move(message.error().message)};
        if (auto* cancel = std::get_if<CancelMessage>(&*message)) {
            if (cancel->id) link_->executions->cancel(*cancel->id);
        } else if (std::holds_alternative<ConnectedMessage>(*message)) {
            link_->update_status_if_current(own_generation_, mark_connected);
        } else if (auto* call = std::get_if<CallMessage>(&*message)) {
            co_return co_await on_call(std::move(*call));
        }
        co_return std::nullopt;
    }

    asio::awaitable<Step> on_call(CallMessage call) {
        auto admitted = link_->host->admission().enter();
        if (!admitted) {
            // Refused (an update drains the host): answered here, no lease, no task.
            std::string refusal = failure_message(call.id, admitted.error());
            co_return co_await write_text(session_, *link_, std::move(refusal));
        }
        auto lease = std::make_shared<local_host::Lease>(std::move(admitted).value());
        std::string accepted = accepted_message(call.id);
        if (auto end = co_await write_text(session_, *link_, std::move(accepted))) co_return end;
        InvocationTask task{std::move(call),    credentials_.user_id, session_->gate,   link_,
                            own_generation_,    session_->outbox,     std::move(lease)};
        asio::co_spawn(link_->runtime->executor(), run_invocation(std::move(task)), asio::detached);
        co_return std::nullopt;
    }

    std::shared_ptr<Session> session_;
    std::shared_ptr<LinkState> link_;
    Credentials credentials_;
    std::uint64_t own_generation_;
    std::minstd_rand random_;
};

asio::awaitable<std::optional<std::string>> run_session(std::shared_ptr<LinkState> link, Credentials credentials,
                                                        std::uint64_t own_generation, SocketTarget target,
                                                        Strand strand) {
    auto session = std::make_shared<Session>(strand, link->tls->context);
    if (auto fault = co_await open_socket(session, *link, target, credentials.token)) {
        session->drop_socket();
        co_return fault;
    }

    auto executor = link->runtime->executor();
    session->outbox = std::make_shared<Outbox>(executor);
    session->gate = std::make_shared<DispatchGate>(executor);
    session->last_seen = link->clock->monotonic_now();
    watch_control_frames(session, link->clock);
    asio::co_spawn(strand, read_loop(session, link->clock), asio::detached);
    asio::co_spawn(strand, heartbeat_loop(session, link->timings.heartbeat_interval), asio::detached);

    SessionLoop loop(session, link, std::move(credentials), own_generation);
    auto end = co_await loop.run();

    // Whatever the reason: queued results are dropped with their leases, tasks still
    // running find the outbox gone, and the socket is dropped without a close frame of
    // our own (the close at a stop tick has already been sent).
    session->ended = true;
    session->outbox->close();
    session->outbox.reset();
    session->gate.reset();
    // The reader sees `ended` after its pending send or read and stops.
    session->frames.cancel();
    session->heartbeat.cancel();
    session->ws.control_callback();
    session->drop_socket();
    co_return std::move(end.text);
}

}  // namespace

asio::awaitable<std::optional<std::string>> connection(std::shared_ptr<LinkState> link, Credentials credentials,
                                                       std::uint64_t own_generation) {
    auto target = socket_target(credentials.api_base);
    if (!target) co_return std::move(target.error().message);
    if (!is_usable_token(credentials.token)) co_return std::string(texts::invalid_device_token);
    auto strand = asio::make_strand(link->runtime->io());
    co_return co_await asio::co_spawn(
        strand, run_session(link, std::move(credentials), own_generation, std::move(*target), strand),
        asio::use_awaitable);
}

}  // namespace corbelwick::remote_host
