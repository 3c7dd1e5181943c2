#pragma once
// What the update service's setup needs of the program's shared state: a place that keeps
// the service for the rest of the process, where the page commands and the tray's update
// item find it. The shell's state registry is that place in the program; the updater
// knows nothing more of it.

#include <memory>

namespace corbelwick::updater::service {

class Service;

class ServiceRegistry {
public:
    virtual ~ServiceRegistry() = default;
    // Keeps `service` from now on. False when a service is kept already: the first one
    // stays, so nothing that holds it is surprised.
    virtual bool keep(std::shared_ptr<Service> service) = 0;
};

}  // namespace corbelwick::updater::service
