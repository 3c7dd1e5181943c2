#pragma once
// The one-shot reply of the page's save: the install waits on the receiving end, the
// page's acknowledgement sends through the sending end kept in the update state. Either
// end may go away first: a receiver whose sender was dropped sees the channel closed, a
// sender whose receiver was dropped learns that nobody waits any more.

#include "common/result.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corbelwick::updater::service {

// Success, or the save's error text.
using SaveResult = Result<void>;

namespace detail {
struct SaveState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SaveResult> result;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

class SaveSender {
public:
    explicit SaveSender(std::shared_ptr<detail::SaveState> state) : state_(std::move(state)) {}
    SaveSender(SaveSender&&) = default;
    SaveSender& operator=(SaveSender&&) = default;
    ~SaveSender();
    // False when the receiver is gone (nothing was delivered).
    bool send(SaveResult result);

private:
    std::shared_ptr<detail::SaveState> state_;
};

class SaveReceiver {
public:
    enum class Outcome { received, closed, timed_out };
    explicit SaveReceiver(std::shared_ptr<detail::SaveState> state) : state_(std::move(state)) {}
    SaveReceiver(SaveReceiver&&) = default;
    SaveReceiver& operator=(SaveReceiver&&) = default;
    ~SaveReceiver();
    // Waits up to `limit` (real time) for the result or the sender's end.
    Outcome wait_for(std::chrono::nanoseconds limit);
    // The result once wait_for answered `received`.
    SaveResult const& result() const { return *state_->result; }

private:
    std::shared_ptr<detail::SaveState> state_;
};

struct SaveChannel {
    SaveSender sender;
    SaveReceiver receiver;
};
SaveChannel make_save_channel();

}  // namespace corbelwick::updater::service
