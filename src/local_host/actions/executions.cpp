#include "local_host/actions/executions.hpp"

#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {

ExecutionRegistration::~ExecutionRegistration() {
    if (registry_)
        registry_->unregister(id_, flag_);
}

bool Executions::cancel(std::string_view id) {
    {
        std::lock_guard lock(cancelled_mutex_);
        cancelled_.emplace(id);
    }
    std::lock_guard lock(active_mutex_);
    auto found = active_.find(id);
    if (found == active_.end())
        return false;
    found->second->store(true);
    return true;
}

bool Executions::is_cancelled(std::string_view id) const {
    std::lock_guard lock(cancelled_mutex_);
    return cancelled_.find(id) != cancelled_.end();
}

void Executions::cancel_all() {
    std::lock_guard lock(active_mutex_);
    for (auto& [id, flag] : active_)
        flag->store(true);
}

HostResult<ExecutionRegistration> Executions::register_command(std::string id) {
    return register_running(std::move(id), false);
}

HostResult<ExecutionRegistration> Executions::register_search(std::string id) {
    return register_running(std::move(id), true);
}

std::size_t Executions::active_count() const {
    std::lock_guard lock(active_mutex_);
    return active_.size();
}

HostResult<ExecutionRegistration> Executions::register_running(std::string id, bool limited) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(active_mutex_);
        if (limited && active_.size() >= kSearchLimit)
            return HostError(codes::HOST_BUSY, texts::kHostBusy);
        active_.insert_or_assign(id, flag);
    }
    // A cancel that came after the dispatch's cancelled check but before this entry
    // existed found nothing to signal; it is honoured here. Checked after the insert and
    // with the other lock released, so a cancel racing this call is seen by one side.
    if (is_cancelled(id))
        flag->store(true);
    return ExecutionRegistration(this, std::move(id), std::move(flag));
}

void Executions::unregister(std::string const& id, StopFlag const& flag) {
    std::lock_guard lock(active_mutex_);
    // Only our own entry: a later registration under the same ID replaced it and owns it now.
    auto found = active_.find(id);
    if (found != active_.end() && found->second == flag)
        active_.erase(found);
}

}  // namespace corbelwick::local_host
