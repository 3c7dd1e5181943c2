// The program's entry: makes sure it is the only running instance (a second launch hands
// its arguments to the first and exits 0), builds the application context, opens the
// desktop (GTK, WebKitGTK, the tray) and runs the shell's program on it. Without a
// display it stops at once, before any file or database of the program is touched.

#include "common/environment.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/http/compiled_roots.hpp"
#include "shell/startup/desktop_program.hpp"

#include <cstdio>
#include <cstdlib>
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
    auto const& configuration = context.configuration;
    platform::gtk::GtkDesktopOptions options;
    options.identifier = configuration.identifier;
    options.environment = environment;
    options.web.assets = [&context](std::string_view path) { return context.assets.get(path); };
    options.web.extra_roots_pem = std::string(platform::http::extra_trusted_roots());
    options.web.web_extension_dir = platform::gtk::web_extension_dir();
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

    auto& gtk = **desktop;
    shell::DesktopServices services{gtk.loop(),    gtk.windows(),       gtk.windows(),    gtk.tray(),
                                    gtk.dialogs(), gtk.folder_picker(), gtk.url_opener(), gtk.user()};
    shell::ProgramOptions program_options;
    // The quit road has stopped everything that can be stopped; what still runs after
    // its grace period (a request in its time-out, say) must not keep the process.
    program_options.on_unsettled_end = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    shell::DesktopProgram program(services, context, environment, arguments, **instance, std::move(program_options));
    return program.run();
}
