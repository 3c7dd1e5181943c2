#pragma once
// The tests' door into a Service: set up a state no flow reaches cheaply, read what the
// snapshot does not show. Only tests define this class, so production code cannot reach
// the service's internals.

#include "updater/service/service.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace corbelwick::updater::service {

class ServiceTestPeer {
public:
    explicit ServiceTestPeer(Service& service) : service_(service) {}

    // A change of the state as the flows make it: under the state lock, the revision
    // raised, published.
    void change(Mutation const& mutation) { service_.change(mutation); }
    // A new status as the flows set it: the error cleared, published and journaled.
    void status(std::string_view status) { service_.status(status); }

    // The package the held candidate has downloaded; none without either.
    std::shared_ptr<package::VerifiedPackage const> held_package() const {
        std::lock_guard lock(service_.state_mutex_);
        return service_.inner_.candidate ? service_.inner_.candidate->package : nullptr;
    }

    // Whether the running download or install was asked to end.
    bool cancelled() const { return service_.cancel_.load(); }
    void set_cancelled(bool cancelled) { service_.cancel_ = cancelled; }
    // Marks the download under way as started by the check (true) or by the user.
    void set_automatic(bool automatic) { service_.automatic_ = automatic; }

private:
    Service& service_;
};

}  // namespace corbelwick::updater::service
