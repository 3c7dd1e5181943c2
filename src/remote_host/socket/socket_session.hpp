#pragma once
// What one device socket session holds, shared by the code that opens the socket
// (open_socket.cpp) and the session loop (connection.cpp). Nothing here is locked: it
// lives on the session's strand, and the code that touches it checks so (on_strand).

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "remote_host/socket/session_channels.hpp"
#include "runtime/sequence_checker.hpp"

namespace corbelwick::remote_host {

namespace socket_session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
using Strand = runtime::Strand;
using Stream = websocket::stream<ssl::stream<tcp::socket>>;

// One frame (or the end) as the reader hands it to the session loop.
struct ReadEvent {
    enum class Kind { text, binary, close, ended, failed } kind = Kind::ended;
    std::string data;  // the text, or the failure's text

    bool terminal() const { return kind == Kind::close || kind == Kind::ended || kind == Kind::failed; }
};

struct Session {
    Session(Strand strand, ssl::context& tls)
        : strand(strand), on_strand(strand), ws(strand, tls), frames(strand, 1), heartbeat(strand) {}

    // These two never change: any thread may post to the strand.
    Strand strand;
    runtime::SequenceChecker on_strand;
    // The rest: on the strand only.
    Stream ws;
    // The reader's next frame; one at a time, so the reader waits while the loop writes.
    // The channel itself may be used from any thread; its two ends are on the strand.
    asio::experimental::concurrent_channel<void(error_code, ReadEvent)> frames;
    asio::steady_timer heartbeat;
    bool tick_pending = false;
    bool peer_closed = false;  // the service's close frame has arrived
    bool ended = false;
    std::chrono::steady_clock::time_point last_seen;
    // Set before the reader, the heartbeat and the wake-ups start, reset only after
    // `ended`: present whenever the session has not ended. What they point to is shared
    // with the invocation tasks, on any thread (session_channels.hpp).
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<DispatchGate> gate;        // the session's calls, one at a time
    std::shared_ptr<DispatchGate> check_lane;  // its quick checks, beside them (invocation_task.hpp)

    void drop_socket() {
        on_strand.check();
        error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    }
};

// Closes the socket (and runs `on_expiry`) when an operation takes longer than allowed,
// so the awaited operation fails at once. Lives on the session's strand (checked).
class Deadline {
public:
    Deadline(std::shared_ptr<Session> session, std::chrono::milliseconds limit, std::function<void()> on_expiry = {});
    ~Deadline();
    Deadline(Deadline const&) = delete;
    Deadline& operator=(Deadline const&) = delete;

    // The operation's failure: the timeout when the deadline closed the socket.
    Error failure(error_code const& error) const;
    // Whether the limit passed and the socket was closed.
    bool fired() const { return state_->fired; }

private:
    struct State {
        bool armed = true;
        bool fired = false;
    };
    asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

}  // namespace socket_session

}  // namespace corbelwick::remote_host
