#include "local_host/execution/shared_network.hpp"

namespace corbelwick::local_host {

void SharedNetwork::offer_on(LauncherLine& line) const {
    std::lock_guard lock(mutex_);
    if (namespaces_.empty()) return;
    std::vector<int> fds;
    for (auto const& fd : namespaces_) fds.push_back(fd.get());
    // Sent while held, so the descriptors cannot be closed meanwhile. Where the offer
    // cannot be queued, the launcher makes a network of its own.
    (void)line.offer_network(fds);
}

void SharedNetwork::keep(std::vector<UniqueFd> namespaces) {
    std::lock_guard lock(mutex_);
    if (namespaces_.empty()) namespaces_ = std::move(namespaces);
}

}  // namespace corbelwick::local_host
