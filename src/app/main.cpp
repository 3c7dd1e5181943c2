// The program's entry: builds the application context, opens the desktop (GTK, WebKitGTK,
// the tray) and runs the start-up on it. Without a display it stops at once, before any
// file or database of the program is touched.

#include "app/desktop_start.hpp"
#include "common/environment.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "platform/gtk/deep_links.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "platform/http/compiled_roots.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace corbelwick;

constexpr int kNoDisplayStatus = 1;

}  // namespace

int main(int argc, char** argv) {
    manifest::ApplicationContext context = manifest::build_context_or_exit(manifest::AssetTable::embedded());
    Environment environment = system_environment();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto const& configuration = context.configuration;

    platform::gtk::GtkDesktopOptions options;
    options.identifier = configuration.identifier;
    options.environment = environment;
    options.startup_urls = platform::gtk::scheme_links(arguments, manifest::kDeepLinkScheme);
    options.web.assets = [&context](std::string_view path) { return context.assets.get(path); };
    options.web.extra_roots_pem = std::string(platform::http::extra_trusted_roots());
    options.window_icon = context.default_window_icon;
    auto desktop = platform::gtk::GtkDesktop::open(std::move(options));
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().message.c_str());
        return kNoDisplayStatus;
    }

    // Links of the program's scheme reach it through its desktop entry. Best effort: a
    // desktop that cannot record the handler still runs the program.
    if (auto program = platform::gtk::program_path(environment)) {
        (void)platform::gtk::register_scheme_handler(
            {configuration.identifier, configuration.product_name, std::string(manifest::kDeepLinkScheme), *program},
            environment);
    }

    return app::run_desktop((*desktop)->services(), context, environment);
}
