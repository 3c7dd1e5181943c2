#include "calls.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "common/clock.hpp"
#include "common/json.hpp"

namespace corbelwick::bench {

namespace {

using nlohmann::json;
using Stopwatch = std::chrono::steady_clock;

// The program's answers about one call: {"id":ID,"type":"accepted"} and
// {"id":ID,"ok":true,"result":RESULT,"type":"result"}, as client_message.cpp writes them.
constexpr std::string_view kIdHead = R"({"id":")";
constexpr std::string_view kAcceptedTail = R"(,"type":"accepted"})";
constexpr std::string_view kSuccessHead = R"(,"ok":true,"result":)";
constexpr std::string_view kSuccessTail = R"(,"type":"result"})";
constexpr std::string_view kHeartbeat = R"({"type":"heartbeat"})";

double millis(Stopwatch::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double seconds(Stopwatch::duration d) { return std::chrono::duration<double>(d).count(); }

// A message for an error line: results of file reads are long.
std::string shortened(std::string_view text) {
    if (text.size() <= 300) return std::string(text);
    return std::string(text.substr(0, 300)) + "...";
}

}  // namespace

std::string accepted_text(std::string_view id) {
    return std::string(kIdHead) + std::string(id) + '"' + std::string(kAcceptedTail);
}

std::string success_text(std::string_view id, std::string_view result) {
    return std::string(kIdHead) + std::string(id) + '"' + std::string(kSuccessHead) + std::string(result) +
           std::string(kSuccessTail);
}

struct ServiceSide::Answer {
    std::string id;
    bool accepted = false;   // else a successful result
    std::string_view result;  // the result's JSON text, inside `text`
    std::string text;
};

double TimedRun::median_ms() const {
    if (latencies_ms.empty()) return 0;
    auto sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

std::uint64_t call_deadline() {
    return static_cast<std::uint64_t>(unix_millis(std::chrono::system_clock::now())) + 600'000;
}

std::string ServiceSide::send_call(std::string_view action, json const& payload) {
    std::string id = "road-" + std::to_string(next_id_++);
    socket_->send_json({{"type", "call"},
                        {"userId", caller_.user},
                        {"id", id},
                        {"threadId", caller_.thread},
                        {"action", action},
                        {"deadline", call_deadline()},
                        {"payload", payload}});
    return id;
}

Result<ServiceSide::Answer> ServiceSide::next_answer() {
    for (;;) {
        auto text = socket_->next_text();
        if (!text) return Error("the program did not answer within 30 s");
        if (*text == kHeartbeat) continue;
        Answer answer;
        answer.text = std::move(*text);
        std::string_view const whole = answer.text;
        auto const id_end = whole.find('"', kIdHead.size());
        if (!whole.starts_with(kIdHead) || id_end == std::string_view::npos)
            return Error("an unexpected message: " + shortened(whole));
        answer.id = std::string(whole.substr(kIdHead.size(), id_end - kIdHead.size()));
        std::string_view const rest = whole.substr(id_end + 1);
        if (rest == kAcceptedTail) {
            answer.accepted = true;
        } else if (rest.starts_with(kSuccessHead) && rest.ends_with(kSuccessTail)) {
            answer.result = rest.substr(kSuccessHead.size(), rest.size() - kSuccessHead.size() - kSuccessTail.size());
        } else {
            return Error("an unexpected message: " + shortened(whole));
        }
        return answer;
    }
}

Result<TimedRun> ServiceSide::run(Invocation const& invocation, int count, int window) {
    std::string const expected = write_canonical_json(invocation.expected);
    TimedRun run;
    run.calls = count;
    std::map<std::string, Stopwatch::time_point> in_flight;  // ID -> when it was sent
    int sent = 0;
    int done = 0;
    auto const start = Stopwatch::now();
    while (done < count) {
        while (sent < count && static_cast<int>(in_flight.size()) < window) {
            auto const sending = Stopwatch::now();
            in_flight.emplace(send_call(invocation.action, invocation.payload), sending);
            ++sent;
        }
        auto answer = TRY(next_answer());
        auto const arrived = Stopwatch::now();
        auto found = in_flight.find(answer.id);
        if (found == in_flight.end()) return Error("a message for no call in flight: " + shortened(answer.text));
        if (answer.accepted) continue;
        if (answer.result != expected) return Error(invocation.action + " answered wrongly: " + shortened(answer.text));
        run.latencies_ms.push_back(millis(arrived - found->second));
        in_flight.erase(found);
        ++done;
    }
    run.seconds = seconds(Stopwatch::now() - start);
    return run;
}

Result<json> ServiceSide::call(std::string_view action, json payload) {
    std::string const id = send_call(action, payload);
    for (;;) {
        auto answer = TRY(next_answer());
        if (answer.id != id) return Error("a message for no call in flight: " + shortened(answer.text));
        if (answer.accepted) continue;
        return parse_json_capped(answer.result);
    }
}

Result<TimedRun> InProcess::run(Invocation const& invocation, int count) {
    std::optional<Result<TimedRun>> outcome;
    std::thread([&] { outcome.emplace(run_here(invocation, count)); }).join();
    return std::move(*outcome);
}

Result<TimedRun> InProcess::run_here(Invocation const& invocation, int count) {
    TimedRun run;
    run.calls = count;
    auto const start = Stopwatch::now();
    for (int i = 0; i < count; ++i) {
        auto const t0 = Stopwatch::now();
        auto lease = host_->admission().enter();
        if (!lease) return Error("admission refused: " + lease.error().message);
        auto result = host_->dispatch({"local-" + std::to_string(next_id_++), caller_.user, caller_.thread,
                                       invocation.action, invocation.payload, call_deadline()});
        if (!result) return Error(invocation.action + " failed in-process: " + result.error().text());
        if (result->value != invocation.expected) return Error(invocation.action + " answered wrongly in-process");
        run.latencies_ms.push_back(millis(Stopwatch::now() - t0));
    }
    run.seconds = seconds(Stopwatch::now() - start);
    return run;
}

}  // namespace corbelwick::bench
