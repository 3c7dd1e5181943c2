// An invocation crosses threads only where it must: the session starts it, its local work
// and the result message are done on one blocking thread, and the session writes the
// message. Taking the dispatch gate and queueing the result do not go through the event
// loop unless they have to wait (a queued task is only its start, holding no thread).

#include "remote_host/invocations/invocation_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>

#include "remote_host/protocol/client_message.hpp"
#include "runtime/runtime.hpp"
#include "remote_host/protocol/session_texts.hpp"

namespace corbelwick::remote_host {

namespace asio = boost::asio;

namespace {

// The result message of a call the link still wants: the dispatch's outcome, or
// LOCAL_EXECUTION_JOIN_FAILED when the local work did not complete. A call the service
// cancelled before it ran was no longer wanted either, and is answered as such.
std::string dispatched_message(InvocationTask& task) {
    auto const& id = task.call.id;
    try {
        auto outcome = task.link->host->dispatch(*task.action, task.call);
        if (outcome) return success_message(id, outcome->json);
        if (local_host::is_cancelled_before_execution(outcome.error())) return failure_message(id, texts::kCallExpired);
        return failure_message(id, outcome.error().text());
    } catch (...) {
        return failure_message(id, texts::kJoinFailed);
    }
}

// Waits for room in a full outbox on the event loop, then lets the next task through.
// No temporaries passed by value and no lambdas here: g++ 12 destroys those twice
// inside a coroutine.
asio::awaitable<void> queue_when_room(std::shared_ptr<Outbox> outbox, OutboxEntry entry,
                                      std::shared_ptr<DispatchGate> gate) {
    co_await outbox->push(std::move(entry));
    if (gate) gate->release();
}

// The task's whole run on a blocking thread; `gate` is held when the task took it.
void run_on_blocking_thread(InvocationTask& task, std::shared_ptr<DispatchGate> gate) {
    std::string message = still_wanted(task) ? dispatched_message(task)
                                             : failure_message(task.call.id, texts::kCallExpired);
    if (auto outbox = task.outbox.lock()) {
        OutboxEntry entry{std::move(message), std::move(task.lease)};
        if (outbox->try_push(entry) == Outbox::Offer::full) {
            // The permit stays taken until the result is queued.
            asio::co_spawn(task.link->runtime->executor(), queue_when_room(outbox, std::move(entry), std::move(gate)),
                           asio::detached);
            return;
        }
    }
    // A closed or dropped outbox discards the message; the lease goes with the task.
    task.lease.reset();
    if (gate) gate->release();
}

// Hands the task to the invocation pool. Dropped unrun when the runtime ends first: the
// permit is then not passed on, and the gate drops what waits behind it. Deferred: a task
// that passes the gate on from a thread of the pool has finished, and its thread, still
// warm, takes the next one instead of waking another. A check is urgent: it may take a
// thread that calls cannot, so no number of running calls keeps it waiting.
void post_to_blocking_pool(std::shared_ptr<InvocationTask> task, std::shared_ptr<DispatchGate> gate,
                           runtime::InvocationPool::Urgency urgency) {
    auto& pool = task->link->runtime->invocations();
    auto run = [task = std::move(task), gate = std::move(gate)]() mutable {
        run_on_blocking_thread(*task, std::move(gate));
    };
    pool.defer(std::move(run), urgency);
}

}  // namespace

bool still_wanted(InvocationTask const& task) {
    auto now = unix_millis(task.link->clock->wall_now());
    if (now < 0 || static_cast<std::uint64_t>(now) >= task.call.deadline_ms) return false;
    if (task.link->stopped.load()) return false;
    return task.link->generation.load() == task.own_generation;
}

void start_invocation(InvocationTask task) {
    task.action = &local_host::find_action(task.call.action);
    bool const immediate = task.action->turn == local_host::Turn::immediate;
    auto gate = immediate ? std::move(task.check_lane) : std::move(task.gate);
    // The task keeps neither gate: one that only queued tasks hold drops them when the
    // session ends (session_channels.hpp).
    task.gate.reset();
    task.check_lane.reset();
    auto const urgency = immediate ? runtime::InvocationPool::Urgency::urgent : runtime::InvocationPool::Urgency::normal;
    auto shared = std::make_shared<InvocationTask>(std::move(task));
    if (!gate) {
        post_to_blocking_pool(std::move(shared), nullptr, urgency);
        return;
    }
    gate->enter([shared = std::move(shared), urgency](std::shared_ptr<DispatchGate> held) mutable {
        post_to_blocking_pool(std::move(shared), std::move(held), urgency);
    });
}

}  // namespace corbelwick::remote_host
