#pragma once
// What every command handler is given besides its arguments: the platform services
// (windows, events, tray, dialogs...), the application's shared state, the application
// context and the environment.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "platform/state_registry.hpp"

namespace corbelwick::shell {

struct App {
    platform::Desktop desktop;
    platform::StateRegistry& state;
    manifest::ApplicationContext const& context;
    Environment environment;
};

}  // namespace corbelwick::shell
