// The program's entry, process-level things only: the arguments and the environment, the
// single-instance guard (a second launch hands its arguments to the first and exits 0),
// the application context, the desktop (app/desktop.hpp), then the program and its event
// loop (shell/startup/desktop_program.hpp, which builds the parts through Program), and
// what is left once they have ended: the guard let go, the updated program started.
// Without a display it stops at once, before any file or database of the program is
// touched.

#include "app/desktop.hpp"
#include "common/environment.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "shell/startup/desktop_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace corbelwick;

constexpr int kStartFailureStatus = 1;

}  // namespace

int main(int argc, char** argv) {
    Environment environment = system_environment();
    std::vector<std::string> arguments(argv, argv + argc);
    auto instance = shell::claim_single_instance(arguments, environment);
    if (!instance) {
        std::fprintf(stderr, "%s\n", instance.error().message.c_str());
        return kStartFailureStatus;
    }
    if (!*instance) return 0;  // the running instance took this launch

    manifest::ApplicationContext context = manifest::build_context_or_exit(manifest::AssetTable::embedded());
    auto desktop = app::open_desktop(context, environment);
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().message.c_str());
        return kStartFailureStatus;
    }

    shell::ProgramOptions program_options;
    // The quit road has stopped everything that can be stopped; what still runs after
    // its grace period (a request in its time-out, say) must not keep the process.
    program_options.on_unsettled_end = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    int status = 0;
    std::function<void()> start_updated;
    {
        shell::DesktopProgram program(app::desktop_services(**desktop), context, environment, arguments, **instance,
                                      std::move(program_options));
        status = program.run();
        start_updated = program.program().take_last_step();
    }
    // Every thread of the program has ended, so nothing writes its files any more: the
    // next instance (the updated program, when an install asked for it) may open them.
    instance->reset();
    if (start_updated) start_updated();
    return status;
}
