// The listener and its accept thread, and stopping them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>
#include <system_error>

#include "local_host/proxy/egress_proxy.hpp"
#include "local_host/proxy/forward.hpp"

namespace corbelwick::local_host::proxy {

struct PublicProxy::Shared {
    ProxyOptions options;
    std::unique_ptr<ConnectionTracker> tracker;
    // Listeners given to serve_also, until the accept thread takes them over.
    std::mutex handed_mutex;
    std::vector<UniqueFd> handed;
    UniqueFd handed_signal;  // an eventfd: readable while `handed` may hold listeners
};

namespace {

using Shared = PublicProxy::Shared;

// Waits up to `limit` for a connection on any of `listeners` (unless `starved`: then
// waiting connections cannot be taken now), for a listener handed over, or for the stop.
void back_off(std::vector<UniqueFd> const& listeners, bool starved, Shared const& shared,
              std::chrono::milliseconds limit) {
    std::vector<pollfd> waits;
    if (!starved)
        for (auto const& listener : listeners) waits.push_back({listener.get(), POLLIN, 0});
    waits.push_back({shared.tracker->wake_fd(), POLLIN, 0});
    waits.push_back({shared.handed_signal.get(), POLLIN, 0});
    ::poll(waits.data(), waits.size(), static_cast<int>(limit.count()));
}

// Moves the listeners handed over since the last look into `listeners`.
void take_handed(Shared& shared, std::vector<UniqueFd>& listeners) {
    std::uint64_t count = 0;
    if (::read(shared.handed_signal.get(), &count, sizeof count) <= 0) return;  // nothing new
    std::lock_guard lock(shared.handed_mutex);
    for (auto& listener : shared.handed) listeners.push_back(std::move(listener));
    shared.handed.clear();
}

void start_connection_thread(std::shared_ptr<Shared> const& shared, UniqueFd client) {
    ConnectionTracker& tracker = *shared->tracker;
    if (!tracker.thread_starting()) return;  // stopping: the client is closed
    try {
        std::thread([shared, client = std::move(client)]() mutable {
            // The handler's error is only what closed the connection; no one reads it.
            (void)forward(std::move(client), shared->options, *shared->tracker);
            shared->tracker->thread_ended();
        }).detach();
    } catch (std::system_error const&) {
        // The client was closed with the thread's state; the proxy goes on.
        tracker.thread_ended();
    }
}

// What one accept on a listener came to.
enum class Accepted { connection, none_waiting, retry, out_of_resources, listener_broken };

Accepted accept_one(std::shared_ptr<Shared> const& shared, int listener) {
    int const fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        start_connection_thread(shared, UniqueFd(fd));
        return Accepted::connection;
    }
    switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return Accepted::none_waiting;
        // A connection that failed before it was taken, or a signal: the listener itself
        // is fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return Accepted::retry;
        // Out of descriptors or memory for now: wait without taking the connection
        // rather than giving up the proxy for the rest of the command.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return Accepted::out_of_resources;
        default:
            return Accepted::listener_broken;  // later connections to it are refused
    }
}

// One thread serves every listener of the proxy: its own, and those handed over later.
void accept_loop(std::shared_ptr<Shared> shared, UniqueFd listener) {
    ConnectionTracker& tracker = *shared->tracker;
    auto const back_off_limit = shared->options.timings.accept_backoff;
    std::vector<UniqueFd> listeners;
    listeners.push_back(std::move(listener));
    while (!tracker.stopping()) {
        take_handed(*shared, listeners);
        bool busy = false;
        bool starved = false;
        for (auto it = listeners.begin(); it != listeners.end();) {
            switch (accept_one(shared, it->get())) {
                case Accepted::connection:
                case Accepted::retry:
                    busy = true;
                    break;
                case Accepted::none_waiting:
                    break;
                case Accepted::out_of_resources:
                    starved = true;
                    break;
                case Accepted::listener_broken:
                    it = listeners.erase(it);
                    continue;
            }
            ++it;
        }
        if (busy) continue;
        back_off(listeners, starved, *shared, back_off_limit);
    }
}

}  // namespace

HostResult<PublicProxy> PublicProxy::start(ProxyOptions options) {
    if (!options.resolver) options.resolver = system_resolve;
    if (!options.policy) options.policy = public_address;

    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return last_os_error();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return last_os_error();
    if (::listen(listener.get(), SOMAXCONN) != 0) return last_os_error();
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return last_os_error();
    std::uint16_t const port = ntohs(address.sin_port);
    int const flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_os_error();

    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    shared->tracker = TRY(ConnectionTracker::create());
    shared->handed_signal.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->handed_signal) return last_os_error();

    std::thread accept_thread;
    try {
        accept_thread = std::thread(accept_loop, shared, std::move(listener));
    } catch (std::system_error const& failure) {
        return HostError::from_errno(failure.code().value());
    }
    return PublicProxy(std::move(shared), std::move(accept_thread), port);
}

HostResult<void> PublicProxy::serve_also(UniqueFd listener) {
    if (!shared_) return HostError::io("The proxy has stopped");
    int const flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_os_error();
    {
        std::lock_guard lock(shared_->handed_mutex);
        shared_->handed.push_back(std::move(listener));
    }
    std::uint64_t one = 1;
    if (::write(shared_->handed_signal.get(), &one, sizeof one) != sizeof one) return last_os_error();
    return {};
}

PublicProxy::PublicProxy(std::shared_ptr<Shared> shared, std::thread accept_thread, std::uint16_t port)
    : shared_(std::move(shared)), accept_thread_(std::move(accept_thread)), port_(port) {}

PublicProxy::PublicProxy(PublicProxy&& other) noexcept
    : shared_(std::move(other.shared_)), accept_thread_(std::move(other.accept_thread_)), port_(other.port_) {}

PublicProxy& PublicProxy::operator=(PublicProxy&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        accept_thread_ = std::move(other.accept_thread_);
        port_ = other.port_;
    }
    return *this;
}

PublicProxy::~PublicProxy() { stop(); }

void PublicProxy::stop() {
    if (!shared_) return;
    shared_->tracker->stop();
    if (accept_thread_.joinable()) accept_thread_.join();
    // Every connection thread wakes at once except one inside the system resolver,
    // which cannot be interrupted; it ends by itself after its lookup, seeing the stop.
    shared_->tracker->wait_idle(shared_->options.timings.stop_grace);
    shared_.reset();
}

}  // namespace corbelwick::local_host::proxy
