// The service operations only the page's commands use: preferences, snooze, cancel and
// the save acknowledgement.
#include "updater/service/service.hpp"


namespace corbelwick::updater::service {

using Answer = Result<void>;

Answer Service::set_preferences(policy::Channel channel, bool auto_check, bool auto_download) {
    auto permit = busy_.try_take();
    if (!permit) {
        // A download may go on while the page changes how it is fetched, but not where from.
        auto current = snapshot();
        if (!current.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
        if (current.status != statuses::kDownloading || current.preferences->channel != channel)
            return Error::coded(codes::UPDATE_BUSY);
    }
    {
        std::lock_guard lock(state_mutex_);
        auto& snapshot = inner_.snapshot;
        if (!snapshot.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
        auto next = *snapshot.preferences;
        bool channel_changed = next.channel != channel;
        next.channel = channel;
        next.auto_check = auto_check;
        next.auto_download = auto_download;
        if (channel_changed) {
            next.snoozed_candidate.reset();
            next.snoozed_until = 0;
        }
        TRY(next.save(config_.preferences_path));
        snapshot.preferences = next;
        if (channel_changed) {
            inner_.candidate.reset();
            snapshot.candidate_id.reset();
            snapshot.version.reset();
            snapshot.notes.reset();
            snapshot.status = std::string(statuses::kIdle);
        }
        if (!auto_download && automatic_.load()) cancel_ = true;
    }
    touch();
    return {};
}

Answer Service::snooze(std::string const& candidate_id) {
    {
        std::lock_guard lock(state_mutex_);
        if (!inner_.candidate || inner_.candidate->id != candidate_id) return Error::coded(codes::UPDATE_CANDIDATE_EXPIRED);
        if (!inner_.snapshot.preferences) return Error::coded(codes::UPDATE_PREFERENCES_UNAVAILABLE);
        auto next = *inner_.snapshot.preferences;
        next.snoozed_candidate = inner_.candidate->identity;
        next.snoozed_until = now() + static_cast<std::uint64_t>(config_.timings.snooze.count());
        TRY(next.save(config_.preferences_path));
        inner_.snapshot.preferences = std::move(next);
    }
    touch();
    return {};
}

Answer Service::cancel_operation(std::string const& operation_id) {
    Snapshot copied;
    {
        std::lock_guard lock(state_mutex_);
        copied = inner_.snapshot;
        auto const& status = copied.status;
        bool cancellable_status = status == statuses::kDownloading || status == statuses::kVerifying ||
                                  status == statuses::kPreparing || status == statuses::kWaitingForIdle;
        if (!copied.operation_id || *copied.operation_id != operation_id || !cancellable_status)
            return Error::coded(codes::UPDATE_NOT_CANCELLABLE);
        cancel_ = true;
    }
    // A cancelled download is not offered again automatically for a day.
    if ((copied.status == statuses::kDownloading || copied.status == statuses::kVerifying) && copied.candidate_id)
        return snooze(*copied.candidate_id);
    return {};
}

Answer Service::acknowledge_save(std::string const& operation_id, std::optional<std::string> const& error) {
    std::lock_guard lock(state_mutex_);
    if (!inner_.snapshot.operation_id || *inner_.snapshot.operation_id != operation_id)
        return Error::coded(codes::UPDATE_OPERATION_EXPIRED);
    if (!inner_.pending_save) return Error::coded(codes::UPDATE_SAVE_NOT_PENDING);
    auto sender = std::move(*inner_.pending_save);
    inner_.pending_save.reset();
    SaveResult result = error ? SaveResult(Error::coded(codes::UPDATE_SAVE_FAILED, *error)) : SaveResult();
    if (!sender.send(std::move(result))) return Error::coded(codes::UPDATE_OPERATION_EXPIRED);
    return {};
}

}  // namespace corbelwick::updater::service
