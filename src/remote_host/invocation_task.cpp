#include "remote_host/invocation_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "remote_host/client_message.hpp"
#include "remote_host/runtime.hpp"
#include "remote_host/session_texts.hpp"

namespace corbelwick::remote_host {

namespace asio = boost::asio;

namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kWorkspaceCheck = "workspace.check";

using DispatchOutcome = std::optional<local_host::HostResult<nlohmann::json>>;

// The body of the blocking job; its parameters are its own handles to the host, the
// lease and the registry, dropped when the dispatch returns.
asio::awaitable<DispatchOutcome> blocking_dispatch(std::shared_ptr<LinkState> link,
                                                   std::shared_ptr<local_host::Lease> lease, CallMessage call,
                                                   std::string owner) {
    // The deadline goes along: the journal keeps the call's content only until it passes.
    co_return link->dispatch(*link->host, *lease, *link->executions, call.id, owner, call.thread_id, call.action,
                             std::move(call.payload), call.deadline);
}

// Runs the dispatch on the blocking pool and waits for it. Empty when the blocking job
// did not complete (it threw, or the pool dropped it).
//
// No lambdas and no temporaries passed by value to coroutines here: g++ 12 destroys
// those twice inside a coroutine.
asio::awaitable<DispatchOutcome> dispatch_on_blocking_pool(InvocationTask& task) {
    auto link = task.link;
    auto lease = task.lease;
    auto call = std::move(task.call);
    auto owner = task.owner;
    auto& pool = link->runtime->blocking();
    auto job = blocking_dispatch(std::move(link), std::move(lease), std::move(call), std::move(owner));
    try {
        co_return co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

bool still_wanted(InvocationTask const& task) {
    auto now = unix_millis(task.link->clock->wall_now());
    if (now < 0 || static_cast<std::uint64_t>(now) >= task.call.deadline) return false;
    if (task.link->stopped.load()) return false;
    if (task.link->generation.load() != task.own_generation) return false;
    return !task.link->executions->is_cancelled(task.call.id);
}

asio::awaitable<void> run_invocation(InvocationTask task) {
    bool gated = task.call.action != kWorkspaceCheck;
    if (gated) co_await task.gate->async_acquire(kNoThrow);

    std::string id = task.call.id;
    std::string message;
    if (!still_wanted(task)) {
        message = failure_message(id, texts::kCallExpired);
    } else {
        auto outcome = co_await dispatch_on_blocking_pool(task);
        if (!outcome) message = failure_message(id, texts::kJoinFailed);
        else if (*outcome) message = success_message(id, **outcome);
        else message = failure_message(id, outcome->error().text());
    }

    if (auto outbox = task.outbox.lock()) {
        // A named entry: g++ 12 destroys a temporary passed by value to a coroutine twice.
        OutboxEntry entry{std::move(message), std::move(task.lease)};
        co_await outbox->push(std::move(entry));
    }
    // A closed or dropped outbox discards the message; the lease goes with the task.
    task.lease.reset();
    if (gated) task.gate->release();
}

}  // namespace corbelwick::remote_host
