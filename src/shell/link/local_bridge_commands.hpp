#pragma once
// Plugs the six local bridge commands into the dispatcher, which admits only the main
// window on a dashboard page of the trusted origin (their rule in the command table).
// The four asynchronous ones block for the length of their flow (HTTP, key store, the
// folder dialog): the dispatcher's task runner must give them blocking threads.

#include <memory>

#include "shell/link/local_bridge.hpp"
#include "shell/core/dispatcher.hpp"

namespace corbelwick::shell {

// False when a command could not be registered (one has a handler already).
bool register_local_bridge(Dispatcher& dispatcher, std::shared_ptr<local_bridge::LocalBridge const> bridge);

}  // namespace corbelwick::shell
