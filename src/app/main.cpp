// The program's entry: builds the application context, makes sure it is the only
// running instance (a second launch hands its arguments to the first and exits 0), opens
// the desktop (GTK, WebKitGTK, the tray) and runs the shell's program on it. Without a
// display it stops at once, before any file or database of the program is touched.

#include "common/environment.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "platform/gtk/deep_links.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/http/compiled_roots.hpp"
#include "platform/single_instance/single_instance.hpp"
#include "shell/program.hpp"
#include "shell/updates/update_plug.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace corbelwick;

constexpr int kStartFailureStatus = 1;

std::string working_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

}  // namespace

int main(int argc, char** argv) {
    manifest::ApplicationContext context = manifest::build_context_or_exit(manifest::AssetTable::embedded());
    Environment environment = system_environment();
    std::vector<std::string> arguments(argv, argv + argc);
    std::vector<std::string> const launch_arguments(arguments.begin() + 1, arguments.end());
    auto const& configuration = context.configuration;

    // The second launch's hand-over arrives on the guard's thread, possibly before the
    // program exists; it is passed on once the program is running.
    std::atomic<shell::Program*> running{nullptr};
    std::atomic<platform::gtk::GtkDeepLinks*> links{nullptr};
    auto instance = platform::SingleInstance::acquire(
        platform::single_instance_dir(environment("XDG_RUNTIME_DIR"), configuration.identifier),
        {launch_arguments, working_directory()}, [&](platform::Handover handover) {
            // Links of the program's scheme arrive as URL-open events; the second-launch
            // callback itself only brings the main window forward.
            if (auto* deep_links = links.load())
                deep_links->deliver(platform::gtk::scheme_links(handover.arguments, manifest::kDeepLinkScheme));
            if (auto* program = running.load()) program->on_second_launch();
        });
    if (!instance) {
        std::fprintf(stderr, "%s\n", instance.error().message.c_str());
        return kStartFailureStatus;
    }
    if (std::holds_alternative<platform::SingleInstance::HandedOver>(*instance)) return 0;
    auto guard = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*instance));

    platform::gtk::GtkDesktopOptions options;
    options.identifier = configuration.identifier;
    options.environment = environment;
    options.startup_urls = platform::gtk::scheme_links(launch_arguments, manifest::kDeepLinkScheme);
    options.web.assets = [&context](std::string_view path) { return context.assets.get(path); };
    options.web.extra_roots_pem = std::string(platform::http::extra_trusted_roots());
    options.window_icon = context.default_window_icon;
    auto desktop = platform::gtk::GtkDesktop::open(std::move(options));
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().message.c_str());
        return kStartFailureStatus;
    }

    // Links of the program's scheme reach it through its desktop entry. Best effort: a
    // desktop that cannot record the handler still runs the program.
    if (auto program_file = platform::gtk::program_path(environment)) {
        (void)platform::gtk::register_scheme_handler({configuration.identifier, configuration.product_name,
                                                      std::string(manifest::kDeepLinkScheme), *program_file},
                                                     environment);
    }

    shell::ProgramOptions program_options;
    program_options.arguments = arguments;
    shell::UpdatePlugOptions updates;
    updates.release_single_instance = [&guard] { guard->release(); };
    updates.arguments = launch_arguments;
    shell::plug_updates(program_options.extensions, std::move(updates));
    shell::Program program((*desktop)->services(), context, environment, std::move(program_options));
    shell::register_update_commands(program.dispatcher());

    links = &(*desktop)->deep_links();
    running = &program;
    int status = program.run();
    // No hand-over runs past this point (release waits for the guard's thread), so the
    // program and the desktop may go.
    guard->release();
    running = nullptr;
    links = nullptr;
    return status;
}
