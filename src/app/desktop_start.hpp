#pragma once
// The program's start on the real desktop, for as long as the shell's own start-up
// sequence is not there: the setup steps that exist (data directory, local and remote
// host, shared state, run-time capabilities) and a main window at the chat page of the
// trusted web origin, with every page call going through the shell's IPC entry.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"

namespace corbelwick::app {

// Runs the event loop until the program exits; answers the process's exit status (101
// after a failed setup step, whose line went to standard error).
int run_desktop(platform::Desktop desktop, manifest::ApplicationContext& context, Environment environment);

}  // namespace corbelwick::app
