#pragma once
// What every command handler is given besides its arguments: the window shell (windows,
// events, the application's shared state), the application context and the environment.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/shell.hpp"

namespace corbelwick::shell {

struct App {
    platform::Shell& shell;
    manifest::ApplicationContext const& context;
    Environment environment;
};

}  // namespace corbelwick::shell
