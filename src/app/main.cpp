// The program's entry: makes sure it is the only running instance (a second launch hands
// its arguments to the first and exits 0), builds the application context, opens the
// desktop (GTK, WebKitGTK, the tray) and runs the shell's program on it. Without a
// display it stops at once, before any file or database of the program is touched.

#include "common/environment.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "platform/gtk/bundled_webkit.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/http/compiled_roots.hpp"
#include "shell/startup/desktop_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace corbelwick;

constexpr int kStartFailureStatus = 1;

// The icon's name inside an AppImage (<AppDir>/usr/share/icons/hicolor/<size>/apps/).
constexpr char kBundledIconName[] = "corbelwick";

std::filesystem::path own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// Links of the program's scheme reach it through its desktop entry, which from an
// AppImage is also its place in the menus, with its icon. Best effort: a desktop that
// cannot record the handler still runs the program.
void settle_on_desktop(manifest::Configuration const& configuration, std::filesystem::path const& executable,
                       Environment const& environment) {
    auto program_file = platform::gtk::program_path(environment);
    if (!program_file) return;
    if (program_file->appimage && !executable.empty())
        (void)platform::gtk::install_icons(executable.parent_path().parent_path() / "share" / "icons" / "hicolor",
                                           kBundledIconName, configuration.identifier, environment);
    (void)platform::gtk::register_scheme_handler({configuration.identifier, configuration.product_name,
                                                  std::string(manifest::kDeepLinkScheme), program_file->path,
                                                  program_file->appimage},
                                                 environment);
}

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
    auto executable = own_executable();
    // Before WebKit starts anything: an AppImage's WebKit runs its own helper processes.
    if (auto bundled = platform::gtk::bundled_webkit_beside(executable)) platform::gtk::use_bundled_webkit(*bundled);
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

    settle_on_desktop(configuration, executable, environment);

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
    int status = 0;
    std::function<void()> start_updated;
    {
        shell::DesktopProgram program(services, context, environment, arguments, **instance,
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
