#pragma once
// The admission gate: counts the calls admitted to the local host and lets an update
// close admission, wait until the running calls have ended, and reopen it.
//
// Thread-safety: every operation may come from any thread. Neither ticket is copyable;
// both may be moved to other threads and outlive the call that made them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::local_host {

namespace detail {
struct AdmissionState {
    std::mutex mutex;
    std::size_t active = 0;  // Lease tickets alive
    bool updating = false;   // admission closed for an update
};
}  // namespace detail

// One admitted call or command. Ending it (destruction) lowers the count of running calls.
class Lease {
public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(Lease const&) = delete;
    Lease& operator=(Lease const&) = delete;
    ~Lease();

private:
    friend class Admission;
    explicit Lease(std::shared_ptr<detail::AdmissionState> state) : state_(std::move(state)) {}
    void end();
    std::shared_ptr<detail::AdmissionState> state_;
};

// The updater's ticket while it drains the host. At most one exists at a time; ending
// it opens admission again.
class Maintenance {
public:
    Maintenance(Maintenance&&) noexcept = default;
    Maintenance& operator=(Maintenance&& other) noexcept;
    Maintenance(Maintenance const&) = delete;
    Maintenance& operator=(Maintenance const&) = delete;
    ~Maintenance();

    // True when no Lease is alive. Does not wait.
    bool idle() const;

private:
    friend class Admission;
    explicit Maintenance(std::shared_ptr<detail::AdmissionState> state) : state_(std::move(state)) {}
    void end();
    std::shared_ptr<detail::AdmissionState> state_;
};

// A shared handle to one gate; copies reach the same gate.
class Admission {
public:
    Admission();

    // A new Lease, or the bare code "HOST_UPDATING" while an update drains the host.
    Result<Lease> enter() const;
    // Closes admission and returns the Maintenance ticket at once (it does not wait for
    // running calls), or the bare "HOST_UPDATING" when a Maintenance is already alive.
    Result<Maintenance> drain() const;

private:
    std::shared_ptr<detail::AdmissionState> state_;
};

}  // namespace corbelwick::local_host
