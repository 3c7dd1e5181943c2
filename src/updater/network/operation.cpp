#include "updater/network/operation.hpp"

#include "common/uuid.hpp"

#include <algorithm>

namespace corbelwick::updater::network {

Operation Operation::start(std::chrono::nanoseconds budget, Clock const& clock) {
    auto now = clock.monotonic_now();
    return Operation{new_uuid_v4(), now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget)};
}

Operation Operation::child(std::chrono::nanoseconds budget, Clock const& clock) const {
    auto limit = clock.monotonic_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
    return Operation{id, std::min(deadline, limit)};
}

}  // namespace corbelwick::updater::network
