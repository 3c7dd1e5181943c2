#pragma once
// The invocation journal: every admitted call is recorded under its invocation ID in the
// table local_invocations before its action runs, and its result after, so that an ID is
// executed at most once whatever the service resends and whatever happens to the process.
//
// The journal is the only way into the action dispatcher (actions.hpp): LocalHost hands
// each admitted call to it, and it decides whether the action runs.
//
// Thread-safety: every operation may be called from any thread. Each journal step takes
// the host's database mutex for that step only; it is never held while the action runs.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/admission.hpp"
#include "local_host/executions.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

class LocalHost;

// The compact canonical JSON of [owner, thread, action, payload]: two calls have the same
// fingerprint when they agree in owner, thread, action and payload value, whatever the
// key order or spacing of the payload on the wire.
std::string invocation_fingerprint(std::string_view owner, std::string_view thread, std::string_view action,
                                   nlohmann::json const& payload);

class InvocationJournal {
public:
    // `host` owns the journal and outlives it.
    explicit InvocationJournal(LocalHost& host) : host_(host) {}

    InvocationJournal(InvocationJournal const&) = delete;
    InvocationJournal& operator=(InvocationJournal const&) = delete;

    // Creates the journal table and marks calls left "running" by an earlier process
    // as "unknown". Called once at start-up, before any invocation arrives.
    HostResult<void> initialize();

    // Runs an admitted invocation at most once: a repeat with the same parameters gets
    // the stored result, other parameters "INVOCATION_CONFLICT", a call whose earlier
    // run recorded no result "OUTCOME_UNKNOWN", a cancelled ID "CALL_CANCELLED".
    // Blocking: call it on a blocking thread.
    HostResult<nlohmann::json> dispatch(Lease const& lease, Executions& executions, std::string_view id,
                                        std::string_view owner, std::string_view thread, std::string_view action,
                                        nlohmann::json payload);

private:
    LocalHost& host_;
};

}  // namespace corbelwick::local_host
