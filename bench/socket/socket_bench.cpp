// Round trip of "workspace.check" from the loopback service over WSS (call -> accepted
// -> result), beside the same calls through LocalHost::dispatch directly, in one run.
// Prints per-call medians and calls per second; the last line compares the medians.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "local_host/local_host.hpp"
#include "remote_host/remote_host.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace {

using namespace corbelwick;
using Stopwatch = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kWarmup = 50;
constexpr int kCalls = 1000;

double millis(Stopwatch::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

json check_call(std::string const& id) {
    auto deadline = unix_millis(std::chrono::system_clock::now()) + 600000;
    return {{"type", "call"},       {"userId", "bench-user"}, {"id", id},
            {"threadId", "thread"}, {"action", "workspace.check"}, {"deadline", deadline},
            {"payload", json::object()}};
}

int fail(char const* what) {
    std::fprintf(stderr, "bench_socket: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    corbelwick::test_support::TempDir const temp("cw-bench-socket");
    std::filesystem::path const& dir = temp.path();
    int status = 0;
    {
        auto opened = local_host::LocalHost::open(dir / "data");
        if (!opened) return fail("local host did not open");
        auto local = *opened;
        test::TestService service;
        remote_host::LinkOptions options;
        options.trust_roots_pem = service.ca_pem();
        runtime::Runtime runtime;  // outlives the remote host
        auto created = remote_host::RemoteHost::create(local, runtime, "tamarox.corbelwick", options);
        if (!created) return fail(created.error().message.c_str());
        auto remote = *created;
        remote->start({"bench-device", "bench-user", "bench-token", service.base_url()});
        auto socket = service.next_socket();
        if (!socket) return fail("no socket");
        socket->send_json({{"type", "connected"}, {"deviceId", "bench-device"}, {"userId", "bench-user"}});

        // Ours: the whole road through the socket.
        std::vector<double> ours;
        auto socket_start = Stopwatch::now();
        for (int i = 0; i < kWarmup + kCalls; ++i) {
            if (i == kWarmup) socket_start = Stopwatch::now();
            auto t0 = Stopwatch::now();
            socket->send_json(check_call("socket-" + std::to_string(i)));
            auto accepted = socket->next_message(std::chrono::seconds(10));
            auto result = socket->next_message(std::chrono::seconds(10));
            if (!accepted || !result || (*result)["ok"] != true) return fail("socket call failed");
            if (i >= kWarmup) ours.push_back(millis(Stopwatch::now() - t0));
        }
        double socket_seconds = millis(Stopwatch::now() - socket_start) / 1000;

        // Peer: the same calls straight into the local host.
        std::vector<double> peer;
        auto direct_start = Stopwatch::now();
        for (int i = 0; i < kWarmup + kCalls; ++i) {
            if (i == kWarmup) direct_start = Stopwatch::now();
            auto t0 = Stopwatch::now();
            auto lease = local->admission().enter();
            if (!lease) return fail("admission refused");
            auto result = local->dispatch({"direct-" + std::to_string(i), "bench-user", "thread", "workspace.check",
                                           json::object(), local_host::kNoDeadline});
            if (!result) return fail("direct call failed");
            if (i >= kWarmup) peer.push_back(millis(Stopwatch::now() - t0));
        }
        double direct_seconds = millis(Stopwatch::now() - direct_start) / 1000;
        remote->disconnect();

        double ours_median = median(ours);
        double peer_median = median(peer);
        std::printf("calls: %d per path (after %d warm-up calls)\n", kCalls, kWarmup);
        std::printf("socket round trip: median %.3f ms, %.0f calls/s\n", ours_median, kCalls / socket_seconds);
        std::printf("direct dispatch:   median %.3f ms, %.0f calls/s\n", peer_median, kCalls / direct_seconds);
        std::printf("socket path adds:  %.3f ms per call (goal: under 1 ms)\n", ours_median - peer_median);
        std::printf("socket: ratio %.3f (ours %.3f ms, peer %.3f ms)\n", peer_median / ours_median, ours_median,
                    peer_median);
    }
    return status;
}
