// Invocations through the whole road, beside the same invocations made in-process, in
// one run. The road: the loopback service claims the device with a ticket (the program
// stores its credentials in an in-memory key store and opens the device socket over real
// TLS), then sends calls over that socket; the program's remote host accepts each, runs
// it on its blocking pool through the local host's journal and action, and writes the
// result back. The peer: the same calls through LocalHost::dispatch on this
// thread, same journal, same workspace.
//
// Two actions: "workspace.check" (small answer, a journal commit pair around a workspace
// check) and "file.read" of a 64 KiB file (answer of about 87 KB of base64). Each is timed
// one call at a time (the road's latency) and with 16 calls in flight (the road's
// throughput: socket, TLS and JSON work overlap with the dispatch; "file.read" calls of
// one session still run one after another, only "workspace.check" bypasses that queue).
// Best of five rounds each.
//
// The last line compares one call at a time on both sides, with both actions taken in
// equal numbers: R = road rate / in-process rate, so R < 1 and 1/R is how many times
// longer a call takes when it comes over the device socket than when made in-process.
//
// What the machine allows is measured in the same rounds: the same calls, from the same
// service, answered by a client that does no work (AnsweringClient). A call can take no
// less than that bare road plus its in-process time; the line before the last compares
// the program's road with that sum.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "answering_client.hpp"
#include "calls.hpp"
#include "common/base64.hpp"
#include "common/environment.hpp"
#include "common/json.hpp"
#include "platform/keystore/memory_key_store.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "remote_host/remote_host.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"
#include "support/wait.hpp"

namespace {

using namespace corbelwick;
using namespace corbelwick::bench;
using nlohmann::json;
using Stopwatch = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kWarmup = 20;
constexpr int kWindow = 16;
constexpr std::size_t kReadBytes = 64 * 1024;

constexpr char const* kClaimPath = "/v1/local-devices/claim";
Caller const kCaller{"bench-user", "bench-thread"};

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "bench_e2e: %s\n", what.c_str());
    std::exit(1);
}

std::string error_text(Error const& error) { return error.message; }
std::string error_text(local_host::HostError const& error) { return error.text(); }

template <class T, class E>
T must(Result<T, E> result, char const* what) {
    if (!result) fail(std::string(what) + ": " + error_text(result.error()));
    return std::move(result).value();
}

std::string random_bytes(std::size_t size) {
    std::mt19937_64 random(23);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The service's answer to the device claim: the device's identity and its token.
test::HttpReply claim_answer() {
    test::HttpReply reply;
    reply.status = 201;
    reply.body = json{{"id", "bench-device"}, {"userId", kCaller.user}, {"token", "bench-token"}}.dump();
    return reply;
}

remote_host::EnrolmentServices enrolment_services(test::TestService const& service) {
    remote_host::EnrolmentServices services;
    services.key_store = std::make_shared<platform::MemoryKeyStore>();
    services.environment = fixed_environment({{"CORBELWICK_API_BASE_URL", service.base_url()}});
    services.builtin_api_base = "https://api.corbelwick.invalid";
    services.http.trust_roots_pem = service.ca_pem();
    services.http.environment = fixed_environment({});
    services.computer_name = [] { return Result<std::string>(std::string("Bench Computer")); };
    return services;
}

// The best of the rounds of one way of calling.
struct Best {
    TimedRun run;
    void offer(TimedRun candidate) {
        if (run.calls == 0 || candidate.per_second() > run.per_second()) run = std::move(candidate);
    }
};

struct ActionFigures {
    Best road_serial;
    Best road_pipelined;
    Best in_process;
    Best bare_serial;
};

void print_figures(char const* name, ActionFigures const& f) {
    auto const& serial = f.road_serial.run;
    auto const& piped = f.road_pipelined.run;
    auto const& local = f.in_process.run;
    std::printf("%s, one at a time: road %.0f calls/s (median %.3f ms), in-process %.0f calls/s (median %.3f ms); "
                "the road adds %.3f ms per call\n",
                name, serial.per_second(), serial.median_ms(), local.per_second(), local.median_ms(),
                serial.median_ms() - local.median_ms());
    std::printf("%s, %d in flight: road %.0f calls/s (median %.3f ms from call to result), %.2f x in-process\n", name,
                kWindow, piped.per_second(), piped.median_ms(), piped.per_second() / local.per_second());
    auto const& bare = f.bare_serial.run;
    double const allowed_ms = bare.median_ms() + local.median_ms();
    std::printf("%s, what the machine allows: the bare road %.3f ms + in-process %.3f ms = %.3f ms; the program's "
                "road takes %.3f ms more than that\n",
                name, bare.median_ms(), local.median_ms(), allowed_ms, serial.median_ms() - allowed_ms);
}

// Calls per second of a road that costs the bare road's time plus the in-process time.
double allowed_rate(ActionFigures const& f) {
    return 1 / (1 / f.bare_serial.run.per_second() + 1 / f.in_process.run.per_second());
}

// Calls per second when both actions are called in equal numbers, one at a time.
double mixed_rate(double check_rate, double read_rate) { return 2 / (1 / check_rate + 1 / read_rate); }

}  // namespace

int main() {
    test_support::TempDir const temp("cw-bench-e2e");
    auto host = must(local_host::LocalHost::open(temp.path() / "data"), "the local host did not open");
    test::TestServiceOptions service_options;
    service_options.keep_texts = false;  // the service's bookkeeping is not the road's cost
    test::TestService service(service_options);
    service.reply("POST", kClaimPath, claim_answer());

    remote_host::LinkOptions options;
    options.trust_roots_pem = service.ca_pem();
    runtime::Runtime runtime;  // outlives the remote host
    auto remote =
        must(remote_host::RemoteHost::create(host, runtime, "tamarox.corbelwick", options), "no remote host");
    auto const services = enrolment_services(service);

    // Claim, credentials stored, socket opened and confirmed: the way a device joins.
    auto const joining = Stopwatch::now();
    must(remote->enroll(services, "bench-ticket"), "enrolment failed");
    auto socket = service.next_socket();
    if (!socket) fail("the program opened no device socket");
    socket->send_json({{"type", "connected"}, {"deviceId", "bench-device"}, {"userId", kCaller.user}});
    if (!test_support::wait_until([&] { return remote->status().connected; })) fail("the link never connected");
    double const join_ms = std::chrono::duration<double, std::milli>(Stopwatch::now() - joining).count();

    // The conversation's workspace and the file to read, made over the road too.
    ServiceSide road(socket, kCaller);
    InProcess local(host, kCaller);
    auto const workspace = must(road.call("workspace.ensure", json::object()), "workspace.ensure");
    std::string const workspace_id = workspace.value("id", "");
    std::string const content = base64_encode(random_bytes(kReadBytes));
    must(road.call("file.write", {{"workspaceId", workspace_id}, {"path", "read-64k.bin"}, {"content", content}}),
         "file.write");

    Invocation const check{"workspace.check", {{"workspaceId", workspace_id}}, {{"ready", true}}};
    Invocation const read{"file.read", {{"workspaceId", workspace_id}, {"path", "read-64k.bin"}},
                          {{"content", content}}};

    struct Measured {
        Invocation const& invocation;
        int calls;
        ActionFigures figures;
    };
    Measured measured[] = {{check, 400, {}}, {read, 150, {}}};

    AnsweringClient::Results answers;
    for (auto const& m : measured) answers[m.invocation.action] = write_canonical_json(m.invocation.expected);
    auto const answering = must(AnsweringClient::connect(service.port(), service.ca_pem(), std::move(answers)),
                                "the answering client");
    auto bare_socket = service.next_socket();
    if (!bare_socket) fail("the answering client's socket did not arrive");
    ServiceSide bare(bare_socket, kCaller);

    for (auto& m : measured) {
        must(road.run(m.invocation, kWarmup, 1), "warm-up over the road");
        must(local.run(m.invocation, kWarmup), "warm-up in-process");
        must(bare.run(m.invocation, kWarmup, 1), "warm-up of the bare road");
    }
    for (int round = 0; round < kRounds; ++round) {
        for (auto& m : measured) {
            m.figures.road_serial.offer(must(road.run(m.invocation, m.calls, 1), "road, one at a time"));
            m.figures.road_pipelined.offer(must(road.run(m.invocation, m.calls, kWindow), "road, in flight"));
            m.figures.in_process.offer(must(local.run(m.invocation, m.calls), "in-process"));
            m.figures.bare_serial.offer(must(bare.run(m.invocation, m.calls, 1), "bare road, one at a time"));
        }
    }
    remote->disconnect();

    std::printf("joining (claim, key store, TLS socket, confirmed): %.1f ms\n", join_ms);
    std::printf("calls per round: %d workspace.check, %d file.read of %zu KiB; best of %d rounds\n", measured[0].calls,
                measured[1].calls, kReadBytes / 1024, kRounds);
    print_figures("workspace.check", measured[0].figures);
    print_figures("file.read 64 KiB", measured[1].figures);
    auto const& check_figures = measured[0].figures;
    auto const& read_figures = measured[1].figures;
    double const ours = mixed_rate(check_figures.road_serial.run.per_second(), read_figures.road_serial.run.per_second());
    double const peer = mixed_rate(check_figures.in_process.run.per_second(), read_figures.in_process.run.per_second());
    double const allowed = mixed_rate(allowed_rate(check_figures), allowed_rate(read_figures));
    std::printf("against what the machine allows: ratio %.3f (ours %.0f calls/s, bare road + in-process %.0f calls/s)\n",
                ours / allowed, ours, allowed);
    std::printf("bench_e2e: ratio %.3f (ours %.0f calls/s, peer %.0f calls/s)\n", ours / peer, ours, peer);
    return 0;
}
