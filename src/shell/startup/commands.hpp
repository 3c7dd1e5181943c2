#pragma once
// The one place the program's 27 page commands get their handlers. Each handler is
// reached only past the access control and the command's caller rule; the hub's and the
// preview's rules refuse until their windows plug in their checks.

#include "shell/link/local_bridge.hpp"
#include "shell/core/dispatcher.hpp"

#include <memory>

namespace corbelwick::shell {

// Registers every command of the command table, the local bridge's with `bridge`.
void register_commands(Dispatcher& dispatcher, std::shared_ptr<local_bridge::LocalBridge const> bridge);

}  // namespace corbelwick::shell
