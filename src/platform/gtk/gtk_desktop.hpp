#pragma once
// The real desktop: the platform services of platform/desktop.hpp on GTK 3, WebKitGTK
// 4.1 and Ayatana AppIndicator (deep links come with the single-instance hand-over,
// which the program builds itself). Built on the thread that becomes the main thread.

#include "common/environment.hpp"
#include "platform/desktop.hpp"
#include "platform/gtk/dialogs.hpp"
#include "platform/gtk/event_loop.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray.hpp"
#include "platform/gtk/url_opener.hpp"
#include "platform/gtk/user_environment.hpp"
#include "platform/gtk/window_system.hpp"

#include <memory>

namespace corbelwick::platform::gtk {

struct GtkDesktopOptions {
    std::string identifier;  // data directories, the tray's icon folder
    Environment environment;
    WebOptions web;
    std::optional<Icon> window_icon;
};

class GtkDesktop {
public:
    // Opens the display (GTK initialisation). Fails with a one-line text when there is
    // no display to open.
    static Result<std::unique_ptr<GtkDesktop>> open(GtkDesktopOptions options);
    ~GtkDesktop();
    GtkDesktop(GtkDesktop const&) = delete;
    GtkDesktop& operator=(GtkDesktop const&) = delete;

    EventLoop& loop() { return loop_; }
    GtkWindowSystem& windows() { return windows_; }
    Tray& tray() { return tray_; }
    Dialogs& dialogs() { return dialogs_; }
    FolderPicker& folder_picker() { return folder_picker_; }
    UrlOpener& url_opener() { return url_opener_; }
    UserEnvironment& user() { return user_; }
    MainThread& main_thread() { return main_; }

private:
    explicit GtkDesktop(GtkDesktopOptions options);

    MainThread main_;
    GtkEventLoop loop_;
    GtkWindowSystem windows_;
    GtkTray tray_;
    GtkDialogs dialogs_;
    GtkFolderPicker folder_picker_;
    GioUrlOpener url_opener_;
    XdgUserEnvironment user_;
};

// The user's runtime directory for the program's private files ($XDG_RUNTIME_DIR, else
// GLib's fallback), joined with `identifier`.
std::filesystem::path runtime_dir(Environment const& environment, std::string const& identifier);

}  // namespace corbelwick::platform::gtk
