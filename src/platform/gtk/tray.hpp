#pragma once
// The tray icon through Ayatana AppIndicator (StatusNotifierItem). The indicator shows
// a menu on every click and reports no pointer events, so the tray-event handler is
// never called here: the menu alone drives the program. The icon is handed over as a
// PNG file, written under the user's runtime directory (private, cleared at logout).
// Under Wayland the indicator never falls back to a GtkStatusIcon where no host runs:
// that icon cannot exist there (it would only raise GTK criticals).
// Thread rules as in platform/tray.hpp.

#include "platform/gtk/main_thread.hpp"
#include "platform/tray.hpp"

#include <filesystem>

struct _AppIndicator;
struct _GDBusConnection;

namespace corbelwick::platform::gtk {

class GtkTray final : public Tray {
public:
    // `icon_dir` is created (0700) when the tray is created.
    GtkTray(MainThread& main, std::filesystem::path icon_dir);
    ~GtkTray() override;
    GtkTray(GtkTray const&) = delete;
    GtkTray& operator=(GtkTray const&) = delete;

    void set_menu_event_handler(MenuEventHandler handler) override;
    void set_tray_event_handler(TrayEventHandler handler) override;
    Result<std::shared_ptr<MenuItem>> create_menu_item(std::string const& id, std::string const& text) override;
    Result<void> create_tray(TraySpec spec) override;
    // A StatusNotifier host is registered with the watcher on the session bus.
    bool is_shown() const override;

private:
    MainThread& main_;
    std::filesystem::path icon_dir_;
    std::shared_ptr<MenuEventHandler> menu_handler_;
    TrayEventHandler tray_handler_;
    _AppIndicator* indicator_ = nullptr;        // main thread only
    _GDBusConnection* session_bus_ = nullptr;  // held from before the indicator until after it
};

// Writes the icon as "<dir>/<name>.png" (replaced atomically). Answers the error text.
Result<void> write_icon_png(Icon const& icon, std::filesystem::path const& dir, std::string const& name);

}  // namespace corbelwick::platform::gtk
