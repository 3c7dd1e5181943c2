#pragma once
// What every command handler is given besides its arguments: the platform services
// (windows, events, tray, dialogs...), the application's shared state, the application
// context, the environment, what other windows and services plugged in, and the
// program's threads.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "shell/state/state_registry.hpp"
#include "shell/core/extensions.hpp"

#include <functional>
#include <memory>

namespace corbelwick::runtime {
class Runtime;
}

namespace corbelwick::shell {

struct App {
    platform::Desktop desktop;
    StateRegistry& state;
    manifest::ApplicationContext const& context;
    Environment environment;
    // The program's threads (runtime/runtime.hpp), which Program builds before anything
    // else and ends only after every task it runs.
    runtime::Runtime& runtime;
    // Never null: with nothing plugged in, the defaults of ShellExtensions.
    std::shared_ptr<ShellExtensions const> extensions = std::make_shared<ShellExtensions const>();
    // The quit road (Program::quit): the one way the program ends on purpose. Call it on
    // the main thread. Empty outside a program.
    std::function<void()> quit = nullptr;
};

}  // namespace corbelwick::shell
