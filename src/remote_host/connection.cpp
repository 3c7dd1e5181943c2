// The device socket session loop. Everything of one session runs on one strand: the main
// loop, the reader, the heartbeat timer and the wake-ups; each checks that it does where
// it touches the session (Session::on_strand). The main loop is the only writer; the
// reader hands it one frame at a time; invocation tasks reach it only through the outbox.
// Opening the socket is open_socket.cpp's.

#include "remote_host/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <random>

#include "remote_host/protocol/client_message.hpp"
#include "remote_host/link/device_token.hpp"
#include "remote_host/invocations/invocation_task.hpp"
#include "remote_host/socket/open_socket.hpp"
#include "runtime/runtime.hpp"
#include "remote_host/protocol/server_message.hpp"
#include "remote_host/socket/session_channels.hpp"
#include "remote_host/protocol/session_texts.hpp"
#include "remote_host/socket/socket_session.hpp"
#include "remote_host/socket/socket_url.hpp"

namespace corbelwick::remote_host {

using namespace socket_session;

namespace {

struct SessionEnd {
    Result<void> outcome;  // success: a clean end
    // A write found the stream already failed: the reader saw the end first and holds
    // its reason, which the session ends with.
    bool reason_with_reader = false;
};
// Absent: the session carries on.
using Step = std::optional<SessionEnd>;

// Control frames (ping, pong, close) count as signs of life too. Built outside any
// coroutine: g++ 12 destroys the captures of a lambda written inside a coroutine twice.
void watch_control_frames(std::shared_ptr<Session> const& session, std::shared_ptr<Clock const> clock) {
    session->ws.control_callback([raw = session.get(), clock](websocket::frame_type kind, beast::string_view) {
        raw->on_strand.check();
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
    if (error == asio::error::operation_aborted && !deadline.fired()) co_return SessionEnd{Result<void>(), true};
    co_return SessionEnd{deadline.failure(error)};
}

// The event that ended the reader, which is on its way once the stream has failed; a
// reader that still has not delivered it when the write time limit passes is stopped by
// closing the socket.
asio::awaitable<ReadEvent> reader_end(std::shared_ptr<Session> session, LinkState const& link) {
    Deadline deadline(session, link.timings.write_timeout);
    for (;;) {
        auto [error, event] = co_await session->frames.async_receive(kNoThrow);
        session->on_strand.check();
        if (error) co_return ReadEvent{ReadEvent::Kind::failed, error.message()};
        if (event.terminal()) co_return std::move(event);
        // Frames read before the end are of a session that is over.
    }
}

asio::awaitable<void> read_loop(std::shared_ptr<Session> session, std::shared_ptr<Clock const> clock) {
    beast::flat_buffer buffer;
    while (!session->ended) {
        auto [error, size] = co_await session->ws.async_read(buffer, kNoThrow);
        (void)size;
        session->on_strand.check();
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
        // The loop is told at once when the frame fits (the one slot is free); only a
        // reader that is a frame ahead waits, and is resumed when the loop takes it.
        if (!session->frames.try_send(error_code{}, std::move(event))) {
            auto [send_error] = co_await session->frames.async_send(error_code{}, std::move(event), kNoThrow);
            session->on_strand.check();
            if (send_error) co_return;
        }
        if (session->ended) co_return;
        session->outbox->notify();
        if (terminal) co_return;
    }
}

// Ticks at once, then every interval, keeping its own schedule.
asio::awaitable<void> heartbeat_loop(std::shared_ptr<Session> session, std::chrono::milliseconds interval) {
    auto next = std::chrono::steady_clock::now();
    while (!session->ended) {
        session->heartbeat.expires_at(next);
        auto [error] = co_await session->heartbeat.async_wait(kNoThrow);
        session->on_strand.check();
        if (error || session->ended) co_return;
        session->tick_pending = true;
        session->outbox->notify();
        next += interval;
    }
}

// Wakes the session's loop on its strand as a heartbeat tick does, so a session that is
// no longer wanted sends its close frame now.
std::function<void()> session_waker(std::shared_ptr<Session> const& session) {
    return [weak = std::weak_ptr<Session>(session)] {
        auto alive = weak.lock();
        if (!alive) return;
        asio::post(alive->strand, [alive] {
            alive->on_strand.check();
            if (alive->ended) return;
            alive->tick_pending = true;
            alive->outbox->notify();
        });
    };
}

void mark_connected(RemoteStatus& status) {
    status.connected = true;
    status.error.reset();
}

// Lives in run_session's frame on the session's strand, as its members do: run() checks
// so each time it comes back from a wait.
class SessionLoop {
public:
    SessionLoop(std::shared_ptr<Session> session, std::shared_ptr<LinkState> link, Credentials credentials,
                std::uint64_t own_generation)
        : session_(std::move(session)), link_(std::move(link)), credentials_(std::move(credentials)),
          own_generation_(own_generation), random_(std::random_device{}()) {}

    asio::awaitable<SessionEnd> run() {
        for (;;) {
            // The outbox's wake-up is a channel of the link loop's, not of the strand:
            // what follows a wait on it must still run on the strand.
            session_->on_strand.check();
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
                if (step && step->reason_with_reader) {
                    ReadEvent last = co_await reader_end(session_, *link_);
                    step = co_await on_frame(std::move(last));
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
            co_return SessionEnd{Error(std::string(texts::kLeaseExpired))};
        // Arguments of coroutines are built as named values first: g++ 12 mishandles a
        // temporary passed by value to a coroutine (it is destroyed twice).
        std::string heartbeat = heartbeat_message();
        co_return co_await write_text(session_, *link_, std::move(heartbeat));
    }

    asio::awaitable<Step> on_result(OutboxEntry entry) {
        auto end = co_await write_text(session_, *link_, std::move(entry.message));
        // The call counts as running until its result has been handed to the socket.
        entry.lease.reset();
        co_return end;
    }

    asio::awaitable<Step> on_frame(ReadEvent event) {
        switch (event.kind) {
        case ReadEvent::Kind::close: co_return SessionEnd{};
        case ReadEvent::Kind::ended: co_return SessionEnd{Error(std::string(texts::kConnectionClosed))};
        case ReadEvent::Kind::failed: co_return SessionEnd{Error(std::move(event.data))};
        case ReadEvent::Kind::binary: co_return std::nullopt;
        case ReadEvent::Kind::text: break;
        }
        auto message = read_server_message(event.data, credentials_);
        if (!message) co_return SessionEnd{std::move(message).error()};
        if (auto* cancel = std::get_if<CancelMessage>(&*message)) {
            if (cancel->id) link_->host->cancel_invocation(*cancel->id);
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
            std::string refusal = failure_message(call.id, admitted.error().message);
            co_return co_await write_text(session_, *link_, std::move(refusal));
        }
        auto lease = std::make_shared<local_host::Lease>(std::move(admitted).value());
        std::string accepted = accepted_message(call.id);
        if (auto end = co_await write_text(session_, *link_, std::move(accepted))) co_return end;
        InvocationTask task{std::move(call),  session_->gate,   link_, own_generation_,
                            session_->outbox, std::move(lease), session_->check_lane};
        start_invocation(std::move(task));
        co_return std::nullopt;
    }

    std::shared_ptr<Session> session_;
    std::shared_ptr<LinkState> link_;
    Credentials credentials_;
    std::uint64_t own_generation_;
    std::minstd_rand random_;
};

asio::awaitable<Result<void>> run_session(std::shared_ptr<LinkState> link, Credentials credentials,
                                          std::uint64_t own_generation, SocketTarget target, Strand strand) {
    auto session = std::make_shared<Session>(strand, link->tls->context);
    session->on_strand.check();
    if (auto opened = co_await open_socket(session, *link, target, credentials.token); !opened) {
        session->drop_socket();
        co_return opened;
    }

    auto executor = link->runtime->executor();
    session->outbox = std::make_shared<Outbox>(executor);
    session->gate = std::make_shared<DispatchGate>();
    session->check_lane = std::make_shared<DispatchGate>();
    session->last_seen = link->clock->monotonic_now();
    watch_control_frames(session, link->clock);
    asio::co_spawn(strand, read_loop(session, link->clock), asio::detached);
    asio::co_spawn(strand, heartbeat_loop(session, link->timings.heartbeat_interval), asio::detached);

    auto entry = link->sessions.enter(session_waker(session));
    SessionLoop loop(session, link, std::move(credentials), own_generation);
    auto end = co_await loop.run();
    session->on_strand.check();

    // Whatever the reason: queued results are dropped with their leases, tasks still
    // running find the outbox gone, and the socket is dropped without a close frame of
    // our own (the close at a stop tick has already been sent).
    session->ended = true;
    session->outbox->close();
    session->outbox.reset();
    session->gate.reset();
    session->check_lane.reset();
    // The reader sees `ended` after its pending send or read and stops.
    session->frames.cancel();
    session->heartbeat.cancel();
    session->ws.control_callback();
    session->drop_socket();
    link->sessions.leave(entry);
    co_return std::move(end.outcome);
}

}  // namespace

asio::awaitable<Result<void>> connection(std::shared_ptr<LinkState> link, Credentials credentials,
                                         std::uint64_t own_generation) {
    auto target = socket_target(credentials.api_base);
    if (!target) co_return std::move(target).error();
    if (!is_usable_token(credentials.token)) co_return Error(std::string(texts::kInvalidDeviceToken));
    auto strand = asio::make_strand(link->runtime->io());
    co_return co_await asio::co_spawn(
        strand, run_session(link, std::move(credentials), own_generation, std::move(*target), strand),
        asio::use_awaitable);
}

}  // namespace corbelwick::remote_host
