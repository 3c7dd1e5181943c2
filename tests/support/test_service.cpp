#include "support/test_service.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "support/test_ca.hpp"

namespace corbelwick::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

std::string CapturedRequest::header(std::string_view name) const {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto found = headers.find(lower);
    return found == headers.end() ? std::string() : found->second;
}

void ReplyHold::release() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        waiting.swap(waiting_);
    }
    for (auto& wake : waiting) wake();
}

void ReplyHold::on_release(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!released_) {
            waiting_.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

// What a WebSocket connection leaves behind for the test: shared between the io thread
// and the test thread, guarded by its mutex.
struct SocketRecord {
    CapturedRequest request;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> unread;
    std::vector<std::string> all;  // filled only when the service keeps texts
    bool keep_all = true;
    std::size_t heartbeats = 0;
    bool ended = false;
    bool closed_by_client = false;

    void push(std::string text) {
        std::lock_guard lock(mutex);
        if (keep_all) all.push_back(text);
        unread.push_back(std::move(text));
        changed.notify_all();
    }
    void end(bool by_close_frame) {
        std::lock_guard lock(mutex);
        ended = true;
        closed_by_client = closed_by_client || by_close_frame;
        changed.notify_all();
    }
};

using WebSocket = websocket::stream<ssl::stream<tcp::socket>>;

// The io side of one WebSocket connection; lives on the service's thread only.
class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
public:
    enum class Kind { text, binary, ping, close, drop };

    SocketConnection(WebSocket ws, std::shared_ptr<SocketRecord> record)
        : ws_(std::move(ws)), record_(std::move(record)) {}

    void push(Kind kind, std::string data) {
        if (dropped_) return;
        queue_.push_back({kind, std::move(data)});
        pump();
    }

    void stop_reading() { reading_ = false; }

    asio::awaitable<void> read_loop() {
        auto self = shared_from_this();
        beast::flat_buffer buffer;
        while (reading_) {
            auto [error, size] = co_await ws_.async_read(buffer, kNoThrow);
            (void)size;
            if (error) {
                record_->end(error == websocket::error::closed);
                co_return;
            }
            if (ws_.got_text()) record_->push(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
    }

private:
    struct Outgoing {
        Kind kind;
        std::string data;
    };

    void pump() {
        if (writing_ || queue_.empty() || dropped_) return;
        auto& next = queue_.front();
        auto done = [self = shared_from_this()](beast::error_code, std::size_t = 0) {
            self->writing_ = false;
            if (!self->queue_.empty()) self->queue_.pop_front();
            self->pump();
        };
        switch (next.kind) {
        case Kind::drop: {
            dropped_ = true;
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws_).close(ignored);
            queue_.clear();
            return;
        }
        case Kind::text:
        case Kind::binary:
            writing_ = true;
            ws_.binary(next.kind == Kind::binary);
            ws_.async_write(asio::buffer(next.data), done);
            return;
        case Kind::ping:
            writing_ = true;
            ws_.async_ping({}, [done](beast::error_code e) { done(e); });
            return;
        case Kind::close:
            writing_ = true;
            ws_.async_close(websocket::close_code::normal, [done](beast::error_code e) { done(e); });
            return;
        }
    }

    WebSocket ws_;
    std::shared_ptr<SocketRecord> record_;
    std::deque<Outgoing> queue_;
    bool writing_ = false;
    bool reading_ = true;
    bool dropped_ = false;
};

// Everything the service's thread works on. Shared by the service and by the socket
// handles given to tests, so posting from a handle never touches a dead io_context.
class ServiceCore {
public:
    explicit ServiceCore(TestServiceOptions const& options)
        : ca_(options.ca ? std::make_unique<TestCa>(options.ca->first, options.ca->second)
                         : std::make_unique<TestCa>()),
          server_tls_(ssl::context::tls_server), acceptor_(io_), keep_texts_(options.keep_texts) {
        std::vector<std::string> names{"localhost"};
        names.insert(names.end(), options.host_names.begin(), options.host_names.end());
        auto leaf = options.wrong_host_certificate ? ca_->issue({"wrong.example"}, {})
                                                   : ca_->issue(names, {"127.0.0.1", "::1"});
        server_tls_.use_certificate_chain(asio::buffer(leaf.certificate_pem));
        server_tls_.use_private_key(asio::buffer(leaf.private_key_pem), ssl::context::pem);

        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        if (options.receive_buffer > 0)
            acceptor_.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer));
        boost::system::error_code bound;
        test_support::wait_until([&] {
            acceptor_.bind(endpoint, bound);
            return bound != asio::error::address_in_use;
        });
        if (bound) throw boost::system::system_error(bound, "cannot listen on port " + std::to_string(options.port));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~ServiceCore() { stop(); }

    void stop() {
        io_.stop();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    template <class F>
    void post(F&& f) {
        asio::post(io_, std::forward<F>(f));
    }

    std::uint16_t port() const { return port_; }
    std::string const& ca_pem() const { return ca_->ca_pem(); }

    mutable std::mutex mutex;
    std::condition_variable sockets_changed;
    std::map<std::pair<std::string, std::string>, RouteHandler> routes;
    std::vector<CapturedRequest> requests;
    std::optional<HttpReply> socket_refusal;
    std::deque<std::shared_ptr<ServerSocket>> new_sockets;
    std::size_t sockets_opened = 0;
    std::weak_ptr<ServiceCore> self;

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(kNoThrow);
            if (error) co_return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    static CapturedRequest capture(http::request<http::string_body> const& request) {
        CapturedRequest out;
        out.method = std::string(request.method_string());
        out.target = std::string(request.target());
        out.path = out.target.substr(0, out.target.find('?'));
        for (auto const& field : request) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            out.headers[name] = std::string(field.value());
        }
        out.body = request.body();
        return out;
    }

    static http::response<http::string_body> response_for(HttpReply const& reply, unsigned version, bool keep_alive) {
        http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
        response.set(http::field::content_type, reply.content_type);
        for (auto const& [name, value] : reply.headers) response.set(name, value);
        response.body() = reply.body;
        response.keep_alive(keep_alive);
        response.prepare_payload();
        return response;
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        ssl::stream<tcp::socket> tls(std::move(socket), server_tls_);
        auto [handshake_error] = co_await tls.async_handshake(ssl::stream_base::server, kNoThrow);
        if (handshake_error) co_return;
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            auto [read_error, size] = co_await http::async_read(tls, buffer, request, kNoThrow);
            (void)size;
            if (read_error) co_return;
            auto captured = capture(request);
            std::optional<HttpReply> reply;
            RouteHandler handler;
            {
                std::lock_guard lock(mutex);
                requests.push_back(captured);
                if (websocket::is_upgrade(request)) reply = socket_refusal;
                else if (auto found = routes.find({captured.method, captured.path}); found != routes.end())
                    handler = found->second;
            }
            if (websocket::is_upgrade(request) && !reply) {
                co_await open_socket(std::move(tls), std::move(request), std::move(captured));
                co_return;
            }
            if (!reply) {
                if (handler) {
                    reply = handler(captured);
                } else {
                    reply = HttpReply{};
                    reply->status = 404;
                    reply->body = R"({"error":"not found"})";
                }
            }
            if (reply->hold) co_await held_until_released(*reply->hold);
            if (reply->delay.count() > 0) {
                asio::steady_timer timer(io_, reply->delay);
                co_await timer.async_wait(kNoThrow);
            }
            if (reply->drop) co_return;
            if (!reply->raw.empty()) {
                for (auto const& piece : reply->raw) {
                    if (&piece != &reply->raw.front() && reply->piece_delay.count() > 0) {
                        asio::steady_timer timer(io_, reply->piece_delay);
                        co_await timer.async_wait(kNoThrow);
                    }
                    auto [error, written] = co_await asio::async_write(tls, asio::buffer(piece), kNoThrow);
                    (void)written;
                    if (error) co_return;
                }
                co_return;
            }
            auto response = response_for(*reply, request.version(), request.keep_alive());
            auto [write_error, written] = co_await http::async_write(tls, response, kNoThrow);
            (void)written;
            if (write_error || !request.keep_alive()) co_return;
        }
    }

    // The release may come from any thread, after this frame is gone or the service has
    // stopped: it only posts a cancel for a timer it finds still alive.
    asio::awaitable<void> held_until_released(ReplyHold& hold) {
        auto timer = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
        hold.on_release([core = self, waiting = std::weak_ptr(timer)] {
            if (auto alive = core.lock())
                alive->post([waiting] {
                    if (auto timer = waiting.lock()) timer->cancel();
                });
        });
        co_await timer->async_wait(kNoThrow);
    }

    asio::awaitable<void> open_socket(ssl::stream<tcp::socket> tls, http::request<http::string_body> request,
                                      CapturedRequest captured) {
        WebSocket ws(std::move(tls));
        ws.read_message_max(64 * 1024 * 1024);
        auto [accept_error] = co_await ws.async_accept(request, kNoThrow);
        if (accept_error) co_return;
        auto record = std::make_shared<SocketRecord>();
        record->request = std::move(captured);
        record->keep_all = keep_texts_;
        auto connection = std::make_shared<SocketConnection>(std::move(ws), record);
        connections_.push_back(connection);  // kept open even when nobody reads it
        {
            // The handle holds the core; this frame must not, or a read still pending
            // when the service stops would keep the core (and its io_context, which owns
            // this frame) alive for good.
            auto handle = std::make_shared<ServerSocket>(self.lock(), record, connection);
            std::lock_guard lock(mutex);
            ++sockets_opened;
            new_sockets.push_back(std::move(handle));
            sockets_changed.notify_all();
        }
        co_await connection->read_loop();
    }

    // The TLS context outlives the io_context, whose destruction frees the streams of
    // connections still pending.
    std::unique_ptr<TestCa> ca_;
    ssl::context server_tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    bool keep_texts_;
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<SocketConnection>> connections_;
    std::thread thread_;
};

ServerSocket::ServerSocket(std::shared_ptr<ServiceCore> core, std::shared_ptr<SocketRecord> record,
                           std::weak_ptr<SocketConnection> connection)
    : core_(std::move(core)), record_(std::move(record)), connection_(std::move(connection)) {}

CapturedRequest const& ServerSocket::request() const { return record_->request; }

namespace {
void post_action(std::shared_ptr<ServiceCore> const& core, std::weak_ptr<SocketConnection> connection,
                 SocketConnection::Kind kind, std::string data) {
    if (!core) return;
    core->post([connection, kind, data = std::move(data)]() mutable {
        if (auto live = connection.lock()) live->push(kind, std::move(data));
    });
}
}  // namespace

void ServerSocket::send_text(std::string text) {
    post_action(core_, connection_, SocketConnection::Kind::text, std::move(text));
}
void ServerSocket::send_binary(std::string bytes) {
    post_action(core_, connection_, SocketConnection::Kind::binary, std::move(bytes));
}
void ServerSocket::ping() { post_action(core_, connection_, SocketConnection::Kind::ping, {}); }
void ServerSocket::close() { post_action(core_, connection_, SocketConnection::Kind::close, {}); }
void ServerSocket::drop() { post_action(core_, connection_, SocketConnection::Kind::drop, {}); }
void ServerSocket::stop_reading() {
    core_->post([connection = connection_] {
        if (auto live = connection.lock()) live->stop_reading();
    });
}

std::optional<std::string> ServerSocket::next_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(record_->mutex);
    record_->changed.wait_for(lock, timeout, [&] { return !record_->unread.empty() || record_->ended; });
    if (record_->unread.empty()) return std::nullopt;
    auto text = std::move(record_->unread.front());
    record_->unread.pop_front();
    return text;
}

std::optional<nlohmann::json> ServerSocket::next_message(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        auto text = next_text(left);
        if (!text) return std::nullopt;
        auto message = nlohmann::json::parse(*text, nullptr, false);
        if (message.is_object() && message.value("type", "") == "heartbeat") {
            std::lock_guard lock(record_->mutex);
            ++record_->heartbeats;
            continue;
        }
        return message;
    }
}

nlohmann::json ServerSocket::message(std::chrono::milliseconds timeout) {
    auto next = next_message(timeout);
    return next ? std::move(*next) : nlohmann::json("<no message>");
}

std::vector<std::string> ServerSocket::texts() const {
    std::lock_guard lock(record_->mutex);
    return record_->all;
}

std::size_t ServerSocket::heartbeats() const {
    std::lock_guard lock(record_->mutex);
    return static_cast<std::size_t>(std::count(record_->all.begin(), record_->all.end(), R"({"type":"heartbeat"})"));
}

bool ServerSocket::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, timeout, [&] { return record_->ended; });
}

bool ServerSocket::closed_by_client() const {
    std::lock_guard lock(record_->mutex);
    return record_->closed_by_client;
}

TestService::TestService(TestServiceOptions options) : core_(std::make_shared<ServiceCore>(options)) {
    core_->self = core_;
}

TestService::~TestService() {
    core_->stop();
    // Handles nobody took would keep the core alive through their own reference.
    std::lock_guard lock(core_->mutex);
    core_->new_sockets.clear();
}

std::uint16_t TestService::port() const { return core_->port(); }

std::string TestService::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::string const& TestService::ca_pem() const { return core_->ca_pem(); }

void TestService::route(std::string method, std::string path, RouteHandler handler) {
    std::lock_guard lock(core_->mutex);
    core_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestService::reply(std::string method, std::string path, HttpReply reply) {
    route(std::move(method), std::move(path), [reply](CapturedRequest const&) { return reply; });
}

std::vector<CapturedRequest> TestService::requests() const {
    std::lock_guard lock(core_->mutex);
    return core_->requests;
}

void TestService::refuse_sockets(std::optional<HttpReply> reply) {
    std::lock_guard lock(core_->mutex);
    core_->socket_refusal = std::move(reply);
}

std::shared_ptr<ServerSocket> TestService::next_socket(std::chrono::milliseconds timeout) {
    std::unique_lock lock(core_->mutex);
    if (!core_->sockets_changed.wait_for(lock, timeout, [&] { return !core_->new_sockets.empty(); })) return nullptr;
    auto socket = core_->new_sockets.front();
    core_->new_sockets.pop_front();
    return socket;
}

std::size_t TestService::sockets_opened() const {
    std::lock_guard lock(core_->mutex);
    return core_->sockets_opened;
}

}  // namespace corbelwick::test
