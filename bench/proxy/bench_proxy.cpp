// Throughput of a CONNECT tunnel through the egress proxy to a loopback sink, beside a
// direct connection to the same sink in the same run.
//
// A round is one transfer of each side, back to back, in alternating order; the ratio
// is the median of the rounds' own ratios. On a machine that other work loads, a
// transfer's figure is mostly how much of the machine it was left, and that changes
// from second to second: two transfers a fraction of a second apart were left about
// the same, so each round compares like with like, and the median drops the rounds in
// which the load changed between the two. The process's CPU time per gigabyte (sender,
// sink and proxy together) is printed beside it: it depends little on the load, and
// it is what the tunnel gets when the machine has no core to spare.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/proxy/egress_proxy.hpp"
#include "support/loopback_tcp.hpp"

namespace {

using corbelwick::UniqueFd;
using namespace corbelwick::local_host::proxy;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTransferBytes = std::size_t{512} << 20;  // per transfer
constexpr std::size_t kClientChunk = 64 << 10;
constexpr int kRounds = 11;
// What a tunnel must carry of a direct connection's throughput.
constexpr double kGoal = 0.9;

[[noreturn]] void fail(char const* what) {
    std::fprintf(stderr, "bench_proxy: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool send_all(int fd, char const* data, std::size_t size) {
    while (size > 0) {
        ssize_t const sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool recv_exact(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t const got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Counts every byte of each connection until its end, then answers with the count
// (8 bytes), so a sender knows when all its bytes have arrived.
class Sink {
public:
    Sink() {
        listener_ = corbelwick::test_support::listen_loopback(port_, 16);
        if (!listener_) fail("sink listen");
        thread_ = std::thread([this] { run(); });
    }
    ~Sink() {
        stop_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    // Each connection is counted on a thread of its own, so neither side of a round
    // inherits the core the scheduler gave the other side's reader.
    void run() {
        while (!stop_) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            std::thread(count, connection.get()).join();
        }
    }

    static void count(int connection) {
        std::vector<char> buffer(256 << 10);
        std::uint64_t total = 0;
        for (;;) {
            ssize_t const got = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += static_cast<std::uint64_t>(got);
        }
        send_all(connection, reinterpret_cast<char const*>(&total), sizeof total);
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

UniqueFd connect_loopback(std::uint16_t port) {
    UniqueFd fd = corbelwick::test_support::connect_loopback(port);
    if (!fd) fail("connect");
    return fd;
}

struct Transfer {
    double megabytes_per_second = 0;  // 10^6 bytes
    double cpu_ms_per_gigabyte = 0;   // 10^9 bytes, every thread of the process
};

double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const ms = [](timeval const& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Sends kTransferBytes and waits for the sink's count, on a thread of its own for the
// same reason as the sink's reader.
Transfer send_and_count(int fd);

Transfer transfer(int fd) {
    Transfer result;
    std::thread([&] { result = send_and_count(fd); }).join();
    return result;
}

Transfer send_and_count(int fd) {
    std::vector<char> chunk(kClientChunk, 'x');
    double const cpu_start = process_cpu_ms();
    auto const start = Clock::now();
    for (std::size_t sent = 0; sent < kTransferBytes; sent += chunk.size())
        if (!send_all(fd, chunk.data(), std::min(chunk.size(), kTransferBytes - sent))) fail("send");
    ::shutdown(fd, SHUT_WR);
    std::uint64_t total = 0;
    if (!recv_exact(fd, reinterpret_cast<char*>(&total), sizeof total)) fail("sink count");
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total != kTransferBytes) {
        std::fprintf(stderr, "bench_proxy: sink received %llu bytes\n", static_cast<unsigned long long>(total));
        std::exit(1);
    }
    double const gigabytes = static_cast<double>(kTransferBytes) / 1e9;
    return {gigabytes * 1e3 / seconds, (process_cpu_ms() - cpu_start) / gigabytes};
}

Transfer direct_run(Sink const& sink) {
    UniqueFd fd = connect_loopback(sink.port());
    return transfer(fd.get());
}

Transfer tunnel_run(PublicProxy const& proxy) {
    UniqueFd fd = connect_loopback(proxy.port());
    std::string_view const request = "CONNECT sink.test:443 HTTP/1.1\r\nHost: sink.test:443\r\n\r\n";
    if (!send_all(fd.get(), request.data(), request.size())) fail("send CONNECT");
    std::string_view const expected = "HTTP/1.1 200 Connection Established\r\n\r\n";
    std::string answer(expected.size(), '\0');
    if (!recv_exact(fd.get(), answer.data(), answer.size()) || answer != expected) fail("CONNECT answer");
    return transfer(fd.get());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}


}  // namespace

int main() {
    Sink sink;
    ProxyOptions options;
    options.resolver = [port = sink.port()](std::string const&, std::uint16_t)
        -> corbelwick::local_host::HostResult<std::vector<Endpoint>> {
        return std::vector<Endpoint>{{IpAddress::v4(127, 0, 0, 1), port}};
    };
    options.policy = [](IpAddress const& address) { return address == IpAddress::v4(127, 0, 0, 1); };
    auto proxy = PublicProxy::start(options);
    if (!proxy) {
        std::fprintf(stderr, "bench_proxy: %s\n", proxy.error().text().c_str());
        return 1;
    }

    std::vector<double> ours, peer, ratios, ours_cpu, peer_cpu;
    for (int round = 0; round < kRounds; ++round) {
        Transfer direct, tunnel;
        if (round % 2 == 0) {
            direct = direct_run(sink);
            tunnel = tunnel_run(*proxy);
        } else {
            tunnel = tunnel_run(*proxy);
            direct = direct_run(sink);
        }
        ours.push_back(tunnel.megabytes_per_second);
        peer.push_back(direct.megabytes_per_second);
        ratios.push_back(tunnel.megabytes_per_second / direct.megabytes_per_second);
        ours_cpu.push_back(tunnel.cpu_ms_per_gigabyte);
        peer_cpu.push_back(direct.cpu_ms_per_gigabyte);
        std::printf("round %d: tunnel %.0f MB/s, direct %.0f MB/s (%.2f)\n", round + 1, ours.back(), peer.back(),
                    ratios.back());
    }
    double const ratio = median(ratios);
    std::printf("CPU per GB (median): tunnel %.0f ms, direct %.0f ms\n", median(ours_cpu), median(peer_cpu));
    std::printf("goal: a tunnel carries at least %.2f of a direct connection's throughput: %s (%.2f)\n", kGoal,
                ratio >= kGoal ? "met" : "not met", ratio);
    std::printf("proxy: ratio %.2f (ours %.0f MB/s, peer %.0f MB/s)\n", ratio, median(ours), median(peer));
    return 0;
}
