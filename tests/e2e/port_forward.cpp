#include "port_forward.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corbelwick::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Copies one direction until either side ends, then ends both.
void pump(int from, int to) {
    char buffer[16384];
    for (;;) {
        auto got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t sent = 0; sent < got;) {
            // A peer that went away must not end the test process with SIGPIPE.
            auto wrote = ::send(to, buffer + sent, std::size_t(got - sent), MSG_NOSIGNAL);
            if (wrote <= 0) {
                got = -1;
                break;
            }
            sent += wrote;
        }
        if (got < 0) break;
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
}

}  // namespace

PortForward::PortForward() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback port to hold");
    port_ = ntohs(address.sin_port);
}

PortForward::~PortForward() {
    stopping_ = true;
    {
        // Connections a program still holds open end here, so their pumps can be joined.
        std::lock_guard lock(mutex_);
        for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
}

void PortForward::open(std::uint16_t target) {
    if (::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen on the held port");
    acceptor_ = std::jthread([this, target] { accept_loop(target); });
}

void PortForward::accept_loop(std::uint16_t target) {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = loopback(target);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (upstream >= 0) ::close(upstream);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            connections_.insert(connections_.end(), {client, upstream});
        }
        // Each connection's two directions; both sockets are closed when the forward ends.
        pumps_.emplace_back([client, upstream] {
            std::jthread back([client, upstream] { pump(upstream, client); });
            pump(client, upstream);
        });
    }
    // The destructor has ended every connection: the pumps end too.
    pumps_.clear();
    std::lock_guard lock(mutex_);
    for (int connection : connections_) ::close(connection);
}

}  // namespace corbelwick::test
