#include "updater/network/runner.hpp"

#include "common/uuid.hpp"

#include <algorithm>
#include <string>
#include <variant>

namespace corbelwick::updater::network {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::uint64_t whole_millis(steady_clock::duration elapsed) {
    auto ms = duration_cast<milliseconds>(elapsed).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

RequestLine line_for(RequestPolicy const& policy, std::uint32_t attempt, std::string outcome) {
    RequestLine line;
    line.attempt = attempt;
    line.operation_id = policy.operation.id;
    line.outcome = std::move(outcome);
    line.phase = std::string(policy.phase);
    return line;
}

void journal(RequestPolicy const& policy, RequestLine const& line) {
    if (policy.journal) policy.journal->write(request_line(line));
}

std::uint8_t jitter_byte(RunnerServices const& services) {
    if (services.jitter) return services.jitter();
    return new_uuid_v4_bytes()[0];
}

// A Retry-After in milliseconds, saturated: one of centuries must stay longer than any
// budget instead of wrapping around.
milliseconds saturated_millis(std::chrono::seconds wait) {
    constexpr auto kLimit = milliseconds::max().count() / 1000;
    return wait.count() >= kLimit ? milliseconds::max() : duration_cast<milliseconds>(wait);
}

// Whether a wait of `delay` from now ends strictly before the time `remaining` is up.
// Compared in milliseconds first: `delay` may be far too long for nanoseconds.
bool ends_before(milliseconds delay, steady_clock::duration remaining) {
    if (remaining <= steady_clock::duration::zero()) return false;
    if (delay > duration_cast<milliseconds>(remaining)) return false;
    return duration_cast<steady_clock::duration>(delay) < remaining;
}

}  // namespace

Failure cancelled_failure() { return Failure::terminal(codes::UPDATE_CANCELLED); }
Failure budget_failure() { return Failure::terminal(codes::UPDATE_BUDGET_EXHAUSTED); }

Failure attempt_timeout_failure() {
    Failure failure;
    failure.code = std::string(codes::UPDATE_NETWORK);
    failure.kind = kinds::kTimeout;
    failure.causes = {"operation timed out"};
    failure.retryable = true;
    return failure;
}

bool sleep_unless_cancelled(RunnerServices const& services, std::chrono::nanoseconds duration,
                            std::atomic<bool> const* cancel) {
    // Counted as time elapsed since the start, never as an end point: start + duration
    // could overflow the clock.
    auto start = services.clock.monotonic_now();
    for (;;) {
        if (cancel && cancel->load()) return false;
        if (services.halt && services.halt->load()) return false;
        auto remaining = duration - (services.clock.monotonic_now() - start);
        if (remaining <= steady_clock::duration::zero()) return true;
        services.sleeper.sleep_for(std::min<std::chrono::nanoseconds>(remaining, kCancelPollPeriod));
    }
}

Result<void, Failure> run_attempts(RequestPolicy const& policy, RunnerServices const& services,
                                   Attempt<std::monostate> const& attempt) {
    auto const& clock = services.clock;
    for (std::uint32_t number = 1; number <= policy.max_attempts; ++number) {
        if (policy.cancel && policy.cancel->load()) return cancelled_failure();
        if (services.halt && services.halt->load()) return cancelled_failure();
        if (clock.monotonic_now() >= policy.operation.deadline) return budget_failure();

        auto started = clock.monotonic_now();
        journal(policy, line_for(policy, number, "started"));
        auto attempt_deadline = std::min(started + duration_cast<steady_clock::duration>(policy.attempt_timeout),
                                         policy.operation.deadline);
        AttemptContext context(services, attempt_deadline, policy.cancel);
        auto outcome = attempt(context);

        // The attempt ended; what ended it is judged in the race's order: cancellation
        // first, then the attempt deadline, then the attempt's own result.
        Failure failure;
        if (context.cancelled()) {
            failure = cancelled_failure();
        } else if (context.expired()) {
            failure = attempt_timeout_failure();
        } else if (outcome) {
            auto line = line_for(policy, number, "succeeded");
            line.elapsed_ms = whole_millis(clock.monotonic_now() - started);
            journal(policy, line);
            return {};
        } else {
            failure = std::move(outcome).error();
        }

        auto delay = policy.base_delay * number + milliseconds(jitter_byte(services));
        if (failure.retry_after) delay = std::max(delay, saturated_millis(*failure.retry_after));
        auto now = clock.monotonic_now();
        bool retry = failure.retryable && number < policy.max_attempts &&
                     ends_before(delay, policy.operation.deadline - now);

        auto line = line_for(policy, number, "failed");
        line.elapsed_ms = whole_millis(now - started);
        line.error_code = failure.code;
        line.kind = std::string(failure.kind);
        line.causes.assign(failure.causes.begin(), failure.causes.end());
        line.http_status = failure.http_status;
        line.retry = retry;
        if (retry) line.delay_ms = static_cast<std::uint64_t>(delay.count());
        journal(policy, line);
        if (!retry) return failure;

        if (!sleep_unless_cancelled(services, delay, policy.cancel)) {
            journal(policy, line_for(policy, number, "cancelled"));
            return cancelled_failure();
        }
    }
    return budget_failure();
}

}  // namespace corbelwick::updater::network
