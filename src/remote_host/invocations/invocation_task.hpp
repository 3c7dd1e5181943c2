#pragma once
// One admitted call, from its turn at the session's dispatch gate to its result in the
// session's outbox. Nobody waits for the task; it always produces exactly one result,
// which is lost (and its lease released) when the session has ended meanwhile.
//
// Threads: the session starts the task; the check, the local work and the result message
// run on one thread of the blocking pool, which queues the result and wakes the session.
// Only a task that must wait for room in the outbox goes through the event loop.
//
// Two lanes per session, each a DispatchGate: the session's calls take its dispatch gate
// and run one at a time, in order; the quick checks the service waits on
// (Turn::immediate) pass that gate and take the check lane instead, so they never wait
// behind the calls' work but run one at a time among themselves. Checks in parallel only
// queued for the database lock, each on a thread woken for it: a burst of them ran at
// about half the rate of one thread working through them.

#include <cstdint>
#include <memory>

#include "local_host/actions/action_table.hpp"
#include "remote_host/link/link_state.hpp"
#include "remote_host/protocol/server_message.hpp"
#include "remote_host/socket/session_channels.hpp"

namespace corbelwick::remote_host {

struct InvocationTask {
    local_host::Invocation call;
    std::shared_ptr<DispatchGate> gate;  // the session's dispatch gate
    std::shared_ptr<LinkState> link;
    std::uint64_t own_generation = 0;
    std::weak_ptr<Outbox> outbox;
    // Held from the call's admission until its result is written or dropped.
    std::shared_ptr<local_host::Lease> lease;
    // The session's check lane; without one a check runs at once, beside any other.
    std::shared_ptr<DispatchGate> check_lane;
    // The row of call.action, looked up once by start_invocation and carried to the
    // local host.
    local_host::Action const* action = nullptr;
};

// The link still wants the call: before its deadline (by the wall clock, in whole
// milliseconds; a clock before 1970 counts as past), the link not stopped and the
// generation unchanged. Checked in that order. Whether the service cancelled the call is
// the local host's to tell, when the call comes to it (the registry is its own); either
// way the call is answered "CALL_EXPIRED".
bool still_wanted(InvocationTask const& task);

// Looks up the call's action row, takes its lane (the check lane for an action that
// runs immediately, action_table.hpp; the dispatch gate for any other), or queues behind
// the tasks that wait for it, and runs the task on the blocking pool once it has it.
// Returns at once.
void start_invocation(InvocationTask task);

}  // namespace corbelwick::remote_host
