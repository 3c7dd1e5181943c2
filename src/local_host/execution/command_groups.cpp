#include "local_host/execution/command_groups.hpp"

#include <csignal>

namespace corbelwick::local_host {

bool CommandGroups::add(pid_t group) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    groups_.insert(group);
    return true;
}

void CommandGroups::remove(pid_t group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
}

void CommandGroups::end_all() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
}

std::size_t CommandGroups::size() const {
    std::lock_guard lock(mutex_);
    return groups_.size();
}

}  // namespace corbelwick::local_host
