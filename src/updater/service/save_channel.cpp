#include "updater/service/save_channel.hpp"

namespace corbelwick::updater::service {

SaveSender::~SaveSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->changed.notify_all();
}

bool SaveSender::send(SaveResult result) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->result) return false;
    state_->result = std::move(result);
    state_->changed.notify_all();
    return true;
}

SaveReceiver::~SaveReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
}

SaveReceiver::Outcome SaveReceiver::wait_for(std::chrono::nanoseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->result || !state_->sender_alive; });
    if (state_->result) return Outcome::received;
    if (!state_->sender_alive) return Outcome::closed;
    return Outcome::timed_out;
}

SaveChannel make_save_channel() {
    auto state = std::make_shared<detail::SaveState>();
    return SaveChannel{SaveSender(state), SaveReceiver(state)};
}

}  // namespace corbelwick::updater::service
