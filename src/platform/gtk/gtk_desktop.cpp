#include "platform/gtk/gtk_desktop.hpp"

#include "platform/gtk/desktop_texts.hpp"

#include <gtk/gtk.h>

namespace corbelwick::platform::gtk {

std::filesystem::path runtime_dir(Environment const& environment, std::string const& identifier) {
    auto base = environment("XDG_RUNTIME_DIR");
    std::filesystem::path dir = base && !base->empty() && base->front() == '/' ? std::filesystem::path(*base)
                                                                              : std::filesystem::path(g_get_user_runtime_dir());
    return dir / identifier;
}

Result<std::unique_ptr<GtkDesktop>> GtkDesktop::open(GtkDesktopOptions options) {
    // Before GTK and WebKit start: they name their files and the window class after it.
    g_set_prgname(options.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Error(std::string(kNoDisplayText));
    // GTK derives the X11 class from the name with its first letter raised
    // ("Tamarox.corbelwick"), which desktops do not match to StartupWMClass; the class must be
    // the identifier itself, as the Wayland application id already is.
    gdk_set_program_class(options.identifier.c_str());
    return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(options)));
}

GtkDesktop::GtkDesktop(GtkDesktopOptions options)
    : loop_(main_), windows_(main_, std::move(options.web)),
      tray_(main_, runtime_dir(options.environment, options.identifier)), dialogs_(main_), folder_picker_(main_),
      user_(options.environment, options.identifier) {
    if (options.window_icon) {
        auto const& icon = *options.window_icon;
        if (icon.width && icon.height && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
            GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                          int(icon.height), int(icon.width * 4));
            gtk_window_set_default_icon(pixbuf);
            g_object_unref(pixbuf);
            g_bytes_unref(bytes);
        }
    }
}

GtkDesktop::~GtkDesktop() = default;


}  // namespace corbelwick::platform::gtk
