#pragma once
// The busy permit: at most one update operation (check, download, install, a
// preferences change) at a time. It is only ever tried, never waited for: a second
// request fails at once with "UPDATE_BUSY" instead of queuing.

#include <atomic>
#include <memory>
#include <optional>

namespace corbelwick::updater::service {

class BusyGate;

// Holds the permit until it is destroyed; movable into the task that runs the operation.
class BusyPermit {
public:
    BusyPermit(BusyPermit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    BusyPermit& operator=(BusyPermit&&) = delete;
    BusyPermit(BusyPermit const&) = delete;
    ~BusyPermit();

private:
    friend class BusyGate;
    explicit BusyPermit(std::atomic<bool>* gate) : gate_(gate) {}
    std::atomic<bool>* gate_;
};

class BusyGate {
public:
    std::optional<BusyPermit> try_take() {
        bool expected = false;
        if (!held_.compare_exchange_strong(expected, true)) return std::nullopt;
        return BusyPermit(&held_);
    }
    bool held() const { return held_.load(); }

private:
    std::atomic<bool> held_{false};
};

inline BusyPermit::~BusyPermit() {
    if (gate_) gate_->store(false);
}

}  // namespace corbelwick::updater::service
