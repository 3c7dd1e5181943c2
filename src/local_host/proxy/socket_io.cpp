#include "local_host/proxy/socket_io.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corbelwick::local_host::proxy {

HostResult<void> set_blocking(int fd) {
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return last_os_error();
    if ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_os_error();
    return {};
}

HostResult<void> set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
    // A zero timeval would mean "wait forever".
    auto const micros = std::max<std::int64_t>(1, std::chrono::microseconds(timeout).count());
    timeval value{};
    value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return last_os_error();
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) return last_os_error();
    return {};
}

HostResult<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

HostResult<std::size_t> receive_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t const got = ::recv(fd, buffer, size, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return last_os_error();
    }
}

HostResult<UniqueFd> connect_with_timeout(Endpoint const& endpoint,
                                          std::chrono::milliseconds timeout, int wake_fd) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    IpAddress const& address = endpoint.address;
    std::uint16_t const port = endpoint.port;
    if (address.is_v4()) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, address.octets.data(), 4);
        std::memcpy(&storage, &v4, sizeof v4);
        length = sizeof v4;
    } else {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.octets.data(), 16);
        std::memcpy(&storage, &v6, sizeof v6);
        length = sizeof v6;
    }

    UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return last_os_error();
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) return last_os_error();
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return HostError::from_errno(ETIMEDOUT);
            pollfd waits[2] = {{fd.get(), POLLOUT, 0}, {wake_fd, POLLIN, 0}};
            int const ready = ::poll(waits, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return last_os_error();
            }
            if (wake_fd >= 0 && waits[1].revents != 0) return HostError::from_errno(ECANCELED);
            if (waits[0].revents != 0) break;
        }
        int error = 0;
        socklen_t error_length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return last_os_error();
        if (error != 0) return HostError::from_errno(error);
    }
    TRY(set_blocking(fd.get()));
    return fd;
}

}  // namespace corbelwick::local_host::proxy
