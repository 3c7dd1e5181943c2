#pragma once
// The tray icon through Ayatana AppIndicator (StatusNotifierItem). The indicator shows
// a menu on every click and reports no pointer events, so the tray-event handler is
// never called here: the menu alone drives the program. The icon is handed over as a
// PNG file, written under the user's runtime directory (private, cleared at logout).
// Under Wayland the indicator never falls back to a GtkStatusIcon where no host runs:
// that icon cannot exist there (it would only raise GTK criticals). Under X11 it does,
// and that XEmbed icon, once docked in a tray, counts as the tray shown.
// Thread rules as in platform/tray.hpp.

#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray_presence.hpp"
#include "platform/tray.hpp"

#include <filesystem>
#include <memory>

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
    // The indicator's item is registered with a StatusNotifier watcher that has a host,
    // or its XEmbed fallback icon is docked in a tray (tray_presence.hpp).
    std::optional<bool> shown() const override;
    void when_shown_known(std::function<void(bool shown)> then) override;
    void set_shown_handler(std::function<void(bool shown)> handler) override;

private:
    MainThread& main_;
    std::filesystem::path icon_dir_;
    std::shared_ptr<MenuEventHandler> menu_handler_;
    TrayEventHandler tray_handler_;
    _AppIndicator* indicator_ = nullptr;        // main thread only
    _GDBusConnection* session_bus_ = nullptr;  // held from before the indicator until after it
    std::unique_ptr<TrayPresence> presence_;    // main thread only; watching from construction
};

// Writes the icon as "<dir>/<name>.png" (replaced atomically). Answers the error text.
Result<void> write_icon_png(Icon const& icon, std::filesystem::path const& dir, std::string const& name);

}  // namespace corbelwick::platform::gtk
