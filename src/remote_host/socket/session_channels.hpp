#pragma once
// The two queues between a socket session and its invocation tasks.
//
// DispatchGate: one permit per session; tasks take it in the order they asked for it,
// so the calls of one session run one at a time.
//
// Outbox: results waiting to be written, at most 32; a task waits while it is full. The
// session owns it; tasks hold it weakly, so when the session ends and drops it, queued
// results (and their leases) are released and later results find it gone.

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "local_host/admission.hpp"

namespace corbelwick::remote_host {

inline constexpr std::size_t kOutboxCapacity = 32;

class DispatchGate : public std::enable_shared_from_this<DispatchGate> {
public:
    // What a task does once the permit is its own; it gets the gate to release it later.
    using Start = std::function<void(std::shared_ptr<DispatchGate>)>;

    // Runs `start` at once, on this thread, when the permit is free (and takes it for
    // the task); otherwise queues it behind the earlier ones. A queued task holds no
    // thread, and no reference to the gate: a gate that nobody holds any more drops
    // what is queued.
    void enter(Start start);
    // Hands the permit to the oldest queued task (its start runs on this thread) or
    // frees it.
    void release();

private:
    std::mutex mutex_;
    bool taken_ = false;
    std::deque<Start> waiting_;
};

struct OutboxEntry {
    std::string message;                         // the result's compact JSON
    std::shared_ptr<local_host::Lease> lease;    // released once the message is written or dropped
};

class Outbox {
public:
    explicit Outbox(boost::asio::any_io_executor executor);

    // Queues the entry, waiting while 32 are queued. False when the outbox was closed
    // before or while waiting; the entry (and its lease) is then dropped.
    boost::asio::awaitable<bool> push(OutboxEntry entry);
    enum class Offer { queued, full, closed };
    // Queues the entry when there is room, without waiting. `full`: the entry is still
    // the caller's (push() waits for room); `closed`: the entry has been dropped.
    Offer try_push(OutboxEntry& entry);
    // The oldest entry, if any. Only the session takes entries.
    std::optional<OutboxEntry> try_pop();
    // Ends the outbox: waiting and later pushes fail, queued entries are dropped now.
    void close();

    // Wakes the session's wait; one pending signal is enough.
    void notify();
    // Completes after a notify (possibly one that came before the wait began).
    boost::asio::awaitable<void> wait_notified();

private:
    using Entries = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, OutboxEntry)>;
    bool is_closed();

    std::mutex mutex_;
    bool closed_ = false;
    Entries entries_;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace corbelwick::remote_host
