#include "app/desktop.hpp"

#include "manifest/configuration.hpp"
#include "platform/gtk/bundled_webkit.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/http/compiled_roots.hpp"

#include <filesystem>
#include <string>

namespace corbelwick::app {

namespace {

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

Result<std::unique_ptr<platform::gtk::GtkDesktop>> open_desktop(manifest::ApplicationContext const& context,
                                                                Environment const& environment) {
    auto executable = own_executable();
    // Before WebKit starts anything: an AppImage's WebKit runs its own helper processes.
    if (auto bundled = platform::gtk::bundled_webkit_beside(executable)) platform::gtk::use_bundled_webkit(*bundled);
    platform::gtk::GtkDesktopOptions options;
    options.identifier = context.configuration.identifier;
    options.environment = environment;
    options.web.assets = [&context](std::string_view path) { return context.assets.get(path); };
    options.web.extra_roots_pem = std::string(platform::http::extra_trusted_roots());
    options.web.web_extension_dir = platform::gtk::web_extension_dir();
    options.window_icon = context.default_window_icon;
    auto desktop = TRY(platform::gtk::GtkDesktop::open(std::move(options)));
    settle_on_desktop(context.configuration, executable, environment);
    return desktop;
}

shell::DesktopServices desktop_services(platform::gtk::GtkDesktop& desktop) {
    return shell::DesktopServices{desktop.loop(),    desktop.windows(),       desktop.windows(),    desktop.tray(),
                                  desktop.dialogs(), desktop.folder_picker(), desktop.url_opener(), desktop.user()};
}

}  // namespace corbelwick::app
