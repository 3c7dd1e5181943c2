#include "loopback.hpp"

#include "support/loopback_tcp.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace proxy_test {
namespace {

void set_test_timeouts(int fd) {
    timeval value{};
    value.tv_sec = kTestIo.count() / 1000;
    value.tv_usec = (kTestIo.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

UniqueFd loopback_listener(std::uint16_t& port, int backlog) {
    UniqueFd fd = corbelwick::test_support::listen_loopback(port, backlog);
    if (!fd) throw std::runtime_error("cannot listen on loopback");
    return fd;
}

}  // namespace

UniqueFd connect_loopback(std::uint16_t port) {
    UniqueFd fd = corbelwick::test_support::connect_loopback(port);
    if (fd) set_test_timeouts(fd.get());
    return fd;
}

std::pair<UniqueFd, UniqueFd> tcp_pair() {
    std::uint16_t port = 0;
    UniqueFd listener = loopback_listener(port, 1);
    UniqueFd client = connect_loopback(port);
    UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client || !server) throw std::runtime_error("cannot make a loopback pair");
    set_test_timeouts(server.get());
    return {std::move(client), std::move(server)};
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto& byte : out) byte = static_cast<char>(generator());
    return out;
}

HangingPort hanging_port() {
    HangingPort out;
    out.listener = loopback_listener(out.port, 0);
    out.filler = connect_loopback(out.port);
    return out;
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    loopback_listener(port, 1);  // closed again at once
    return port;
}

void send_text(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string read_exact(int fd, std::size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
        ssize_t const got = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

std::string read_until(int fd, std::string_view end) {
    std::string out;
    while (!out.ends_with(end)) {
        char byte = 0;
        ssize_t const got = ::recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.push_back(byte);
    }
    return out;
}

bool peer_closed(int fd) {
    char byte = 0;
    for (;;) {
        ssize_t const got = ::recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = loopback_listener(port_, 64);
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    std::uint64_t const one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
}

void LoopbackServer::accept_loop() {
    for (;;) {
        pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents != 0) return;
        if (waits[0].revents == 0) continue;
        int const fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        set_test_timeouts(fd);
        ++connections_;
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        threads_.emplace_back([this, fd] {
            handler_(fd);
            // Closed only here, after the destructor can no longer shut it down twice.
            std::lock_guard inner(mutex_);
            std::erase(open_, fd);
            ::close(fd);
        });
    }
}

void FakeResolver::add(std::string name, std::vector<Endpoint> endpoints) {
    (*names_)[std::move(name)] = std::move(endpoints);
}

Resolver FakeResolver::resolver() {
    return [names = names_, lookups = lookups_](std::string const& host,
                                                std::uint16_t) -> corbelwick::local_host::HostResult<std::vector<Endpoint>> {
        ++*lookups;
        auto const found = names->find(host);
        if (found == names->end())
            return corbelwick::local_host::HostError::io("failed to look up address information: Name or service not known");
        return found->second;
    };
}

bool policy_admitting_loopback(IpAddress const& address) {
    return address == IpAddress::v4(127, 0, 0, 1) || public_address(address);
}

ProxyOptions loopback_options(FakeResolver& dns, ProxyTimings timings) {
    ProxyOptions options;
    options.resolver = dns.resolver();
    options.policy = policy_admitting_loopback;
    options.timings = timings;
    return options;
}

int thread_count() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

int wait_for_thread_count(int expected) {
    int count = thread_count();
    corbelwick::test_support::wait_until([&] { return (count = thread_count()) == expected; });
    return count;
}

}  // namespace proxy_test
