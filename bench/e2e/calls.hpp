#pragma once
// Timed runs of invocations: the service side of the road (calls sent over the device
// socket, answers read back) and the same calls made in-process through the local host.
// Both check every answer, so a run that measures failures fails instead.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "local_host/local_host.hpp"
#include "support/test_service.hpp"

namespace corbelwick::bench {

// What one action is asked and the result it must give.
struct Invocation {
    std::string action;
    nlohmann::json payload;
    nlohmann::json expected;
};

// One timed run: its wall time and each call's time from sending to its result.
struct TimedRun {
    int calls = 0;
    double seconds = 0;
    std::vector<double> latencies_ms;

    double per_second() const { return calls / seconds; }
    double median_ms() const;
};

// Who calls and in which conversation, on both roads alike.
struct Caller {
    std::string user;
    std::string thread;
};

// The service's side of an open device socket. Each call gets a fresh invocation ID, so
// every one is journaled and runs (none is answered from a stored result).
//
// Answers are matched as the program writes them (compact, keys in canonical order)
// rather than parsed: parsing 87 KB of base64 into a JSON document takes longer than the
// whole in-process read, and that is the service's work, not the program's. An answer in
// another form (a failure, say) fails the run and is shown.
class ServiceSide {
public:
    ServiceSide(std::shared_ptr<test::ServerSocket> socket, Caller caller)
        : socket_(std::move(socket)), caller_(std::move(caller)) {}

    // Sends `count` calls, never more than `window` of them without their result (1: one
    // at a time). Fails on a refusal, an unexpected message, a wrong result, or silence
    // for 30 s.
    Result<TimedRun> run(Invocation const& invocation, int count, int window);

    // One call, its result, parsed (for preparing what the timed calls need).
    Result<nlohmann::json> call(std::string_view action, nlohmann::json payload);

private:
    struct Answer;
    std::string send_call(std::string_view action, nlohmann::json const& payload);
    Result<Answer> next_answer();

    std::shared_ptr<test::ServerSocket> socket_;
    Caller caller_;
    int next_id_ = 0;
};

// The same invocations straight into the local host, one at a time: an admission lease
// and LocalHost::dispatch, as the road's invocation task does on its blocking thread,
// with the same journal and the same deadline. Made on a thread of their own as the road
// makes them: on the main thread, a profile showed glibc giving the heap's top back to
// the system after large results (brk calls, TLB flushes) and faulting it in again.
class InProcess {
public:
    InProcess(std::shared_ptr<local_host::LocalHost> host, Caller caller)
        : host_(std::move(host)), caller_(std::move(caller)) {}

    Result<TimedRun> run(Invocation const& invocation, int count);

private:
    Result<TimedRun> run_here(Invocation const& invocation, int count);

    std::shared_ptr<local_host::LocalHost> host_;
    Caller caller_;
    int next_id_ = 0;
};

// The program's answers about call ID, as it writes them: accepted, and a success with
// RESULT (compact JSON text).
std::string accepted_text(std::string_view id);
std::string success_text(std::string_view id, std::string_view result);

// Ten minutes from now in Unix milliseconds: no call of the run expires, and no stored
// result is scrubbed while it runs.
std::uint64_t call_deadline();

}  // namespace corbelwick::bench
