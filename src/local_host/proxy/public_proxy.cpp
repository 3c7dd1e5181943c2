// The listener and its accept thread, and stopping them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "local_host/proxy/egress_proxy.hpp"
#include "local_host/proxy/forward.hpp"

namespace corbelwick::local_host::proxy {

struct PublicProxy::Shared {
    ProxyOptions options;
    std::unique_ptr<ConnectionTracker> tracker;
};

namespace {

using Shared = PublicProxy::Shared;

// Waits up to `limit` for a connection on `listener` or for the stop.
void back_off(int listener, int wake_fd, std::chrono::milliseconds limit) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    ::poll(listener >= 0 ? waits : waits + 1, listener >= 0 ? 2 : 1, static_cast<int>(limit.count()));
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

void accept_loop(std::shared_ptr<Shared> shared, UniqueFd listener) {
    ConnectionTracker& tracker = *shared->tracker;
    auto const back_off_limit = shared->options.timings.accept_backoff;
    while (!tracker.stopping()) {
        int const fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            start_connection_thread(shared, UniqueFd(fd));
            continue;
        }
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                back_off(listener.get(), tracker.wake_fd(), back_off_limit);
                break;
            // A connection that failed before it was taken, or a signal: the listener
            // itself is fine.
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
                break;
            // Out of descriptors or memory for now: wait without taking the connection
            // rather than giving up the proxy for the rest of the command.
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                back_off(-1, tracker.wake_fd(), back_off_limit);
                break;
            default:
                return;  // the listener is unusable; later connections are refused
        }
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
    try {
        more_accept_threads_.emplace_back(accept_loop, shared_, std::move(listener));
    } catch (std::system_error const& failure) {
        return HostError::from_errno(failure.code().value());
    }
    return {};
}

PublicProxy::PublicProxy(std::shared_ptr<Shared> shared, std::thread accept_thread, std::uint16_t port)
    : shared_(std::move(shared)), accept_thread_(std::move(accept_thread)), port_(port) {}

PublicProxy::PublicProxy(PublicProxy&& other) noexcept
    : shared_(std::move(other.shared_)),
      accept_thread_(std::move(other.accept_thread_)),
      more_accept_threads_(std::move(other.more_accept_threads_)),
      port_(other.port_) {}

PublicProxy& PublicProxy::operator=(PublicProxy&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        accept_thread_ = std::move(other.accept_thread_);
        more_accept_threads_ = std::move(other.more_accept_threads_);
        port_ = other.port_;
    }
    return *this;
}

PublicProxy::~PublicProxy() { stop(); }

void PublicProxy::stop() {
    if (!shared_) return;
    shared_->tracker->stop();
    if (accept_thread_.joinable()) accept_thread_.join();
    for (auto& thread : more_accept_threads_) thread.join();
    more_accept_threads_.clear();
    // Every connection thread wakes at once except one inside the system resolver,
    // which cannot be interrupted; it ends by itself after its lookup, seeing the stop.
    shared_->tracker->wait_idle(shared_->options.timings.stop_grace);
    shared_.reset();
}

}  // namespace corbelwick::local_host::proxy
