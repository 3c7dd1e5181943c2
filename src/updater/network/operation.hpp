#pragma once
// The identity and time budget of one update operation (a check, a download, an install's
// revalidation): every journal line of the operation carries its id, and no attempt
// starts or retry is planned past its deadline.

#include "common/clock.hpp"

#include <chrono>
#include <string>

namespace corbelwick::updater::network {

struct Operation {
    std::string id;  // a version-4 UUID, lower-case hyphenated
    std::chrono::steady_clock::time_point deadline;

    // A fresh id, and the deadline now + budget on the clock's monotonic time.
    static Operation start(std::chrono::nanoseconds budget, Clock const& clock);

    // A revalidation inside this operation: the same id (its lines belong to this
    // operation), and the earlier of this deadline and now + budget.
    Operation child(std::chrono::nanoseconds budget, Clock const& clock) const;
};

}  // namespace corbelwick::updater::network
