#include "remote_host/socket/session_channels.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corbelwick::remote_host {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

void DispatchGate::enter(Start start) {
    {
        std::lock_guard lock(mutex_);
        if (taken_) {
            waiting_.push_back(std::move(start));
            return;
        }
        taken_ = true;
    }
    start(shared_from_this());
}

void DispatchGate::release() {
    Start next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            taken_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next(shared_from_this());
}

Outbox::Outbox(asio::any_io_executor executor) : entries_(executor, kOutboxCapacity), wake_(executor, 1) {}

asio::awaitable<bool> Outbox::push(OutboxEntry entry) {
    if (is_closed()) co_return false;
    auto [error] = co_await entries_.async_send(error_code{}, std::move(entry),
                                                asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return false;
    // A send that began just before close() may have landed after its drain: nobody will
    // take it any more, so drop it (and whatever else is left) here.
    if (is_closed()) {
        while (try_pop()) {
        }
        co_return false;
    }
    notify();
    co_return true;
}

Outbox::Offer Outbox::try_push(OutboxEntry& entry) {
    if (is_closed()) {
        entry = {};
        return Offer::closed;
    }
    // Moves the entry only when it is taken; a full outbox leaves it with the caller.
    if (!entries_.try_send(error_code{}, std::move(entry))) {
        if (!is_closed()) return Offer::full;
        entry = {};
        return Offer::closed;
    }
    // As in push(): landed after the drain of a close, so nobody will take it.
    if (is_closed()) {
        while (try_pop()) {
        }
        return Offer::closed;
    }
    notify();
    return Offer::queued;
}

bool Outbox::is_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<OutboxEntry> Outbox::try_pop() {
    std::optional<OutboxEntry> out;
    entries_.try_receive([&](error_code error, OutboxEntry entry) {
        if (!error) out = std::move(entry);
    });
    return out;
}

void Outbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Only senders can be waiting (the session is the one receiver and is not), so
        // this fails every waiting send; their entries go with them.
        entries_.cancel();
    }
    while (try_pop()) {
    }
}

void Outbox::notify() { wake_.try_send(error_code{}); }

asio::awaitable<void> Outbox::wait_notified() {
    co_await wake_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace corbelwick::remote_host
