#pragma once
// A loopback stand-in for the service: HTTPS and WSS on one 127.0.0.1 port (chosen by
// the system unless fixed), with a test CA made per run. Tests script the HTTP answers per route,
// read back the requests that arrived, and drive each WebSocket connection by hand:
// push any frame, go silent, stop reading, close or drop the connection.
//
// The service runs on its own thread; every method here may be called from the test
// thread. A `ServerSocket` stays usable (as a record of what arrived) after the
// service is gone; its actions then do nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.hpp"

namespace corbelwick::test {

using namespace std::chrono_literals;

using test_support::kWait;

// One HTTP request as it arrived (the WebSocket opening request included).
struct CapturedRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::string path;                           // target without the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, or "" when absent; `name` in any case.
    std::string header(std::string_view name) const;
};

// Keeps the answers that carry it unsent until the test releases it, so a request stays
// unanswered for exactly as long as the test needs, however slow the machine.
class ReplyHold {
public:
    // Sends every answer held now, and every later one at once.
    void release();

private:
    friend class ServiceCore;
    // Runs `wake` once released: at once when already released.
    void on_release(std::function<void()> wake);

    std::mutex mutex_;
    bool released_ = false;
    std::vector<std::function<void()>> waiting_;
};

// A scripted HTTP answer.
struct HttpReply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // wait this long before answering
    std::shared_ptr<ReplyHold> hold;     // when set, answer only once it is released
    bool drop = false;                   // close the connection instead of answering
    // When not empty, sent instead of a formatted answer: these bytes verbatim (status
    // line, headers and body as written), piece after piece with `piece_delay` between
    // them, then the connection is closed. For answers no honest server sends: a lying
    // Content-Length, a body cut short, a trickle.
    std::vector<std::string> raw;
    std::chrono::milliseconds piece_delay{0};
};

using RouteHandler = std::function<HttpReply(CapturedRequest const&)>;

struct TestServiceOptions {
    // Serve a certificate for "wrong.example" only (signed by the same test CA), so a
    // client that checks the host name must refuse it.
    bool wrong_host_certificate = false;
    // Host names the certificate holds besides "localhost" (and the loopback addresses).
    std::vector<std::string> host_names = {};
    // SO_RCVBUF of accepted connections in bytes (0: the system's default). A small
    // buffer lets a peer that stops reading fill up quickly.
    int receive_buffer = 0;
    // Sign the service's certificate with this CA (certificate and key, PEM) instead of
    // one made for the run: for a program built to trust that CA.
    std::optional<std::pair<std::string, std::string>> ca = std::nullopt;
    // Listen on this port (0: one the system chooses), for a program built with a fixed
    // origin. While another process holds the port, the service waits for it (kWait).
    std::uint16_t port = 0;
    // Keep every text a socket receives for ServerSocket::texts() and heartbeats(). A
    // benchmark turns this off: holding a copy of each of thousands of large answers
    // costs the service more than reading them.
    bool keep_texts = true;
};

class ServiceCore;
struct SocketRecord;
class SocketConnection;

// One accepted WebSocket connection.
class ServerSocket {
public:
    ServerSocket(std::shared_ptr<ServiceCore> core, std::shared_ptr<SocketRecord> record,
                 std::weak_ptr<SocketConnection> connection);

    // The opening request (its Authorization header, target, ...).
    CapturedRequest const& request() const;

    // Frames to the client, written in the order asked.
    void send_text(std::string text);
    void send_json(nlohmann::json const& message) { send_text(message.dump()); }
    void send_binary(std::string bytes);
    void ping();
    // A close frame (normal closure); the closing handshake then completes.
    void close();
    // The TCP connection is closed at once, without a close frame or TLS close.
    void drop();
    // No further frame is read (the one being awaited still is).
    void stop_reading();

    // The next text frame from the client in arrival order; nullopt after the timeout,
    // or at once when the connection has ended and nothing is left.
    std::optional<std::string> next_text(std::chrono::milliseconds timeout = kWait);
    // The next text frame whose "type" is not "heartbeat", parsed.
    std::optional<nlohmann::json> next_message(std::chrono::milliseconds timeout = kWait);
    // The same, or the string "<no message>" when none came in time, so that a
    // comparison fails with a readable value instead of reading an empty optional.
    nlohmann::json message(std::chrono::milliseconds timeout = kWait);
    // Every text frame received so far, heartbeats included (none when the service does
    // not keep texts).
    std::vector<std::string> texts() const;
    std::size_t heartbeats() const;

    // True once the connection has ended (the client closed or dropped it).
    bool wait_closed(std::chrono::milliseconds timeout = kWait);
    // The client sent a close frame.
    bool closed_by_client() const;

private:
    std::shared_ptr<ServiceCore> core_;
    std::shared_ptr<SocketRecord> record_;
    std::weak_ptr<SocketConnection> connection_;
};

class TestService {
public:
    explicit TestService(TestServiceOptions options = {});
    ~TestService();
    TestService(TestService const&) = delete;
    TestService& operator=(TestService const&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:PORT"
    std::string base_url() const;
    // The only root a client under test should trust.
    std::string const& ca_pem() const;

    // Answers requests with this method and path (query ignored); a later call for the
    // same route replaces the earlier one. Unrouted requests get 404.
    void route(std::string method, std::string path, RouteHandler handler);
    void reply(std::string method, std::string path, HttpReply reply);
    // Every HTTP request so far, WebSocket opening requests included.
    std::vector<CapturedRequest> requests() const;

    // Answer WebSocket opening requests with this reply instead of upgrading
    // (std::nullopt: upgrade again).
    void refuse_sockets(std::optional<HttpReply> reply);
    // The next WebSocket connection in the order they were accepted; nullptr after the
    // timeout.
    std::shared_ptr<ServerSocket> next_socket(std::chrono::milliseconds timeout = kWait);
    // How many WebSocket connections were accepted so far.
    std::size_t sockets_opened() const;

private:
    std::shared_ptr<ServiceCore> core_;
};

}  // namespace corbelwick::test
