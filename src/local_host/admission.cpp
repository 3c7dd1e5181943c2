#include "local_host/admission.hpp"

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// Locks are never poisoned in C++, so "HOST_UNAVAILABLE" never comes from this gate.

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

Lease::~Lease() { end(); }

void Lease::end() {
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->active;
    }
    state_.reset();
}

Maintenance& Maintenance::operator=(Maintenance&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

Maintenance::~Maintenance() { end(); }

bool Maintenance::idle() const {
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->active == 0;
}

void Maintenance::end() {
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->updating = false;
    }
    state_.reset();
}

Admission::Admission() : state_(std::make_shared<detail::AdmissionState>()) {}

Result<Lease> Admission::enter() const {
    std::lock_guard lock(state_->mutex);
    if (state_->updating)
        return Error::coded(codes::HOST_UPDATING);
    ++state_->active;
    return Lease(state_);
}

Result<Maintenance> Admission::drain() const {
    std::lock_guard lock(state_->mutex);
    if (state_->updating)
        return Error::coded(codes::HOST_UPDATING);
    state_->updating = true;
    return Maintenance(state_);
}

}  // namespace corbelwick::local_host
