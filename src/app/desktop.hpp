#pragma once
// The real desktop the program runs on: GTK and WebKitGTK's web views (an AppImage's own
// WebKit when it carries one), the tray and the dialogs, and the program's place on the
// desktop (the desktop entry that takes the scheme's links, the icons).

#include "common/environment.hpp"
#include "manifest/context.hpp"
#include "platform/gtk/gtk_desktop.hpp"
#include "shell/startup/desktop_program.hpp"

#include <memory>

namespace corbelwick::app {

// Opens the desktop for `context`. Fails without a display, before any file of the
// program is touched. Main thread, before any other thread of the program starts.
Result<std::unique_ptr<platform::gtk::GtkDesktop>> open_desktop(manifest::ApplicationContext const& context,
                                                                Environment const& environment);

// What the program is given of the opened desktop.
shell::DesktopServices desktop_services(platform::gtk::GtkDesktop& desktop);

}  // namespace corbelwick::app
