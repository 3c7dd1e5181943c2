#pragma once
// One call to the local host, as the service made it: built once from the device
// socket's message (or by a test) and passed whole through the journal to its action.

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace corbelwick::local_host {

// A deadline that never passes, for in-process calls that no service waits for (tests,
// benchmarks): their stored results are kept like any other until then.
inline constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

struct Invocation {
    std::string id;      // the invocation ID: the journal runs each ID at most once
    std::string owner;   // the account that made the call
    std::string thread;  // its conversation; empty for calls outside one
    std::string action;
    nlohmann::json payload;  // null when the message had none
    // Unix milliseconds. No answer is wanted after it, so the journal keeps the call's
    // content only until it has passed.
    std::uint64_t deadline_ms = kNoDeadline;
};

// What a call that succeeded gives back: its value, and the value's compact canonical
// JSON written once. The journal stores that text (or, for a replay, hands back the text
// it stored) and the device socket sends it, so a result is never written twice.
struct Answer {
    nlohmann::json value;
    std::string json;
};

}  // namespace corbelwick::local_host
