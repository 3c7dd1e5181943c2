#include "shell/startup/desktop_program.hpp"

#include "manifest/configuration.hpp"
#include "remote_host/remote_host.hpp"
#include "shell/windows/deep_links.hpp"
#include "shell/windows/hub/plug.hpp"
#include "shell/updates/update_plug.hpp"

#include <unistd.h>

namespace corbelwick::shell {

namespace {

std::string working_directory() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

using QuitThen = std::function<void(std::function<void()> last_step)>;

ProgramOptions with_plugins(ProgramOptions options, std::vector<std::string> const& arguments, QuitThen quit_then) {
    options.arguments = arguments;
    hub_window::plug_windows(options.extensions);
    if (!options.extensions.make_updates) {
        UpdatePlugOptions updates;
        updates.quit_then = std::move(quit_then);
        updates.arguments = arguments_without_links(arguments);
        plug_updates(options.extensions, std::move(updates));
    }
    return options;
}

}  // namespace

Result<std::unique_ptr<platform::SingleInstance>> claim_single_instance(std::vector<std::string> const& arguments,
                                                                        Environment const& environment) {
    auto directory = platform::instance_directory(environment, manifest::kIdentifier);
    return platform::SingleInstance::claim(directory, platform::Handover{arguments, working_directory()});
}

DesktopProgram::DesktopProgram(DesktopServices services, manifest::ApplicationContext& context,
                               Environment environment, std::vector<std::string> arguments,
                               platform::SingleInstance& instance, ProgramOptions options)
    : instance_(instance),
      deep_links_(services.loop, std::string(manifest::kDeepLinkScheme), arguments),
      program_(platform::Desktop{services.loop, services.windows, services.bridge, services.tray, services.dialogs,
                                 services.folder_picker, services.url_opener, services.user, deep_links_},
               context, std::move(environment),
               with_plugins(std::move(options), arguments,
                            [this](std::function<void()> last_step) { program_.quit_then(std::move(last_step)); })) {
    instance_.listen([this](platform::Handover handover) {
        // Links come through the deep-link facility; the launch itself only brings the
        // main window forward.
        deep_links_.deliver(handover.arguments);
        program_.on_second_launch();
    });
}

int DesktopProgram::run() {
    int status = program_.run();
    // No later launch is taken from here on, but the lock stays until nothing of this
    // program can write its files any more.
    instance_.stop_listening();
    if (!program_.settled()) {
        // Something still runs (a read from a stalled mount, say), so the process ends
        // now. The updated program, if one is to start, waits for the lock, which goes
        // with this process.
        if (auto last_step = program_.take_last_step()) last_step();
        program_.end_if_unsettled(status);
    }
    return status;
}

DesktopProgram::~DesktopProgram() { instance_.stop_listening(); }

}  // namespace corbelwick::shell
