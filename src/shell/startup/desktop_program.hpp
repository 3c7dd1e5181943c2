#pragma once
// What the process adds to Program (which builds the parts): the windows and services
// plugged in as the real program has them (the hub and preview windows, the update
// service), the deep-link facility built on the single-instance guard's hand-overs, later
// launches taken from the guard, and the end of a process whose work did not settle in
// time. The entry (src/app/main.cpp) claims the guard and opens the desktop first:
//
//   auto instance = claim_single_instance(arguments, environment);
//   if (!instance) { print the error; return 1; }
//   if (!*instance) return 0;                        // handed over to the running one
//   ... build the context and open the desktop ...
//   std::function<void()> start_updated;
//   {
//       DesktopProgram program(services, context, environment, arguments, **instance);
//       status = program.run();
//       start_updated = program.program().take_last_step();
//   }                                  // every thread of the program has ended
//   instance->reset();                 // so the next instance may open its files
//   if (start_updated) start_updated();
//
// Thread rules: as Program (main thread), except that hand-overs arrive on the guard's
// thread and are posted to the main thread.

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/desktop.hpp"
#include "platform/instance/handover_deep_links.hpp"
#include "platform/instance/single_instance.hpp"
#include "shell/startup/program.hpp"

#include <memory>
#include <string>
#include <vector>

namespace corbelwick::shell {

// Everything of the desktop but the deep-link facility, which DesktopProgram builds.
struct DesktopServices {
    platform::EventLoop& loop;
    platform::WindowSystem& windows;
    platform::PageBridge& bridge;
    platform::Tray& tray;
    platform::Dialogs& dialogs;
    platform::FolderPicker& folder_picker;
    platform::UrlOpener& url_opener;
    platform::UserEnvironment& user;
};

// Claims the instance keyed by the bundle identifier in the user's runtime directory.
// Null: a running instance took this launch's arguments (the process ends with 0).
Result<std::unique_ptr<platform::SingleInstance>> claim_single_instance(std::vector<std::string> const& arguments,
                                                                        Environment const& environment);

class DesktopProgram {
public:
    // `arguments`: the process's, the program's path first. `options` may preset the
    // update service's members (tests); left empty, the real service is plugged in.
    // Starts taking later launches from `instance`, which outlives the program.
    DesktopProgram(DesktopServices services, manifest::ApplicationContext& context, Environment environment,
                   std::vector<std::string> arguments, platform::SingleInstance& instance,
                   ProgramOptions options = {});
    // Stops taking later launches (the guard stops before the program it calls into);
    // the instance's lock stays with its owner.
    ~DesktopProgram();
    DesktopProgram(DesktopProgram const&) = delete;
    DesktopProgram& operator=(DesktopProgram const&) = delete;

    // The program's event loop. Once it has ended no later launch is taken. When
    // something still runs after the quit's grace period, the last step a quit asked for
    // (the updated program's start) runs and the process ends (the options'
    // on_unsettled_end); otherwise the last step is left to the caller, to run once the
    // program is destroyed and the instance let go.
    int run();
    Program& program() { return program_; }

private:
    platform::SingleInstance& instance_;
    platform::HandoverDeepLinks deep_links_;
    Program program_;
};

}  // namespace corbelwick::shell
