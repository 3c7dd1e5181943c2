#pragma once
// The one retry policy of every updater request: a number of attempts, each bounded by
// its own timeout, all inside the operation's shared time budget, with a growing delay
// plus random jitter between them that a server's Retry-After can only lengthen; the
// service's cancel flag ends a run at once. Every step is one `update_request` journal
// line, so a failed update can be diagnosed afterwards.
//
// Runs synchronously on the calling thread (an update operation's own thread); attempts
// are blocking calls that ask their context whether to give up.

#include "common/clock.hpp"
#include "common/result.hpp"
#include "updater/network/failure.hpp"
#include "updater/network/journal.hpp"
#include "updater/network/operation.hpp"
#include "updater/network/sleeper.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace corbelwick::updater::network {

namespace codes {
inline constexpr std::string_view UPDATE_CANCELLED = "UPDATE_CANCELLED";
inline constexpr std::string_view UPDATE_BUDGET_EXHAUSTED = "UPDATE_BUDGET_EXHAUSTED";
inline constexpr std::string_view UPDATE_NETWORK = "UPDATE_NETWORK";
}  // namespace codes

namespace phases {
inline constexpr std::string_view kMetadata = "metadata";
inline constexpr std::string_view kPluginCheck = "plugin_check";
inline constexpr std::string_view kPackage = "package";
}  // namespace phases

// How often a waiting run looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCancelPollPeriod{50};

// What the runner needs of the world: time, a way to wait, and a source of jitter.
struct RunnerServices {
    Clock const& clock;
    Sleeper& sleeper;
    // A fresh random byte per failed attempt (0-255 ms of jitter); by default the first
    // byte of a fresh version-4 UUID.
    std::function<std::uint8_t()> jitter = {};
    // Raised when the program ends: every run then ends as cancelled, also one that has
    // no cancel flag of its own. Null: never.
    std::atomic<bool> const* halt = nullptr;
};

// What an attempt may ask while it runs. A blocking attempt asks should_stop() while it
// waits (a download between pieces, a request from its progress callback) and returns
// early when told; the runner then decides what the attempt's end means.
class AttemptContext {
public:
    AttemptContext(RunnerServices const& services, std::chrono::steady_clock::time_point deadline,
                   std::atomic<bool> const* cancel)
        : services_(services), deadline_(deadline), cancel_(cancel) {}

    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    bool cancelled() const { return (cancel_ && cancel_->load()) || (services_.halt && services_.halt->load()); }
    bool expired() const { return services_.clock.monotonic_now() >= deadline_; }
    bool should_stop() const { return cancelled() || expired(); }
    RunnerServices const& services() const { return services_; }

private:
    RunnerServices const& services_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> const* cancel_;
};

template <class T>
using Attempt = std::function<Result<T, Failure>(AttemptContext const& context)>;

struct RequestPolicy {
    std::chrono::milliseconds attempt_timeout;
    std::chrono::milliseconds base_delay;
    std::uint32_t max_attempts = 0;
    Journal* journal = nullptr;  // null: nothing is journaled
    Operation const& operation;
    std::string_view phase;
    std::atomic<bool> const* cancel = nullptr;  // null: the run cannot be cancelled
};

// The terminal failures of the runner itself.
Failure cancelled_failure();
Failure budget_failure();
// An attempt that outlived its attempt deadline.
Failure attempt_timeout_failure();

// Sleeps `duration` in steps of the cancel poll period; false as soon as the flag (or
// the services' halt) is seen raised (before the first step too).
bool sleep_unless_cancelled(RunnerServices const& services, std::chrono::nanoseconds duration,
                            std::atomic<bool> const* cancel);

// The run with the attempt's value kept by the attempt itself.
Result<void, Failure> run_attempts(RequestPolicy const& policy, RunnerServices const& services,
                                   Attempt<std::monostate> const& attempt);

// Runs `attempt` under `policy`: the attempt's value, or the last attempt's failure when
// no retry is allowed, or "UPDATE_CANCELLED" / "UPDATE_BUDGET_EXHAUSTED".
template <class T>
Result<T, Failure> run(RequestPolicy const& policy, RunnerServices const& services, Attempt<T> const& attempt) {
    std::optional<T> value;
    auto outcome = run_attempts(policy, services, [&](AttemptContext const& context) -> Result<std::monostate, Failure> {
        auto result = attempt(context);
        if (!result) return std::move(result).error();
        value = std::move(*result);
        return std::monostate{};
    });
    if (!outcome) return std::move(outcome).error();
    return std::move(*value);
}

}  // namespace corbelwick::updater::network
