#pragma once
// What every command handler is given besides its arguments: the platform services
// (windows, events, tray, dialogs...), the application's shared state, the application
// context, the environment and what other windows and services plugged in.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "platform/state_registry.hpp"
#include "shell/extensions.hpp"

#include <memory>

namespace corbelwick::shell {

struct App {
    platform::Desktop desktop;
    platform::StateRegistry& state;
    manifest::ApplicationContext const& context;
    Environment environment;
    // Never null: with nothing plugged in, the defaults of ShellExtensions.
    std::shared_ptr<ShellExtensions const> extensions = std::make_shared<ShellExtensions const>();
};

}  // namespace corbelwick::shell
