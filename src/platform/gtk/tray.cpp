#include "platform/gtk/tray.hpp"

#include "platform/gtk/desktop_texts.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <string_view>
#include <unistd.h>

namespace corbelwick::platform::gtk {

namespace {

class GtkTrayMenuItem final : public MenuItem {
public:
    GtkTrayMenuItem(MainThread& main, std::string id, GtkWidget* item) : main_(main), id_(std::move(id)), item_(item) {
        g_object_ref_sink(item_);
    }
    ~GtkTrayMenuItem() override {
        GtkWidget* item = item_;
        if (main_.is_current()) g_object_unref(item);
        else main_.post([item] { g_object_unref(item); });
    }
    std::string const& id() const override { return id_; }
    Result<std::string> text() const override {
        return main_.call(
            [&] {
                char const* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item_));
                return Result<std::string>(std::string(label ? label : ""));
            },
            Result<std::string>(Error(std::string(kLoopEndedText))));
    }
    Result<void> set_text(std::string const& text) override {
        if (!main_.run([&] { gtk_menu_item_set_label(GTK_MENU_ITEM(item_), text.c_str()); }))
            return Error(std::string(kLoopEndedText));
        return {};
    }
    GtkWidget* widget() const { return item_; }

private:
    MainThread& main_;
    std::string const id_;
    GtkWidget* item_;
};

struct Activation {
    std::shared_ptr<MenuEventHandler> handler;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    if (*activation->handler) (*activation->handler)(activation->id);
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// Where no StatusNotifier host runs, the indicator falls back to a status icon, which
// looks for its icon folder on the default icon theme's path with a loop that runs past
// the end of that list when the folder is not on it (a crash, depending on what lies
// behind the list). With the folder on the path already, the loop stops at it.
void add_to_icon_path(std::filesystem::path const& dir) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = dir == path[i];
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

bool on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay";
}

// The indicator tells of its fallback icon through its class's hooks only (one pair for
// every indicator of the process): the library's own are wrapped to tell the tray's
// presence, found on the indicator under this key, and are otherwise unchanged.
constexpr char kPresenceKey[] = "corbelwick-tray-presence";
using FallbackHook = GtkStatusIcon* (*)(AppIndicator*);
using UnfallbackHook = void (*)(AppIndicator*, GtkStatusIcon*);
FallbackHook library_fallback = nullptr;      // main thread
UnfallbackHook library_unfallback = nullptr;  // main thread

TrayPresence* presence_of(AppIndicator* indicator) {
    return static_cast<TrayPresence*>(g_object_get_data(G_OBJECT(indicator), kPresenceKey));
}

GtkStatusIcon* fallback_told(AppIndicator* indicator) {
    GtkStatusIcon* icon = library_fallback ? library_fallback(indicator) : nullptr;
    if (auto* presence = presence_of(indicator); presence && icon) presence->fallback_made(icon);
    return icon;
}

void unfallback_told(AppIndicator* indicator, GtkStatusIcon* icon) {
    if (auto* presence = presence_of(indicator)) presence->fallback_gone(icon);
    if (library_unfallback) library_unfallback(indicator, icon);
}

void follow_fallback(AppIndicator* indicator) {
    auto* hooks = APP_INDICATOR_GET_CLASS(indicator);
    if (hooks->fallback != fallback_told) {
        library_fallback = hooks->fallback;
        hooks->fallback = fallback_told;
    }
    if (hooks->unfallback != unfallback_told) {
        library_unfallback = hooks->unfallback;
        hooks->unfallback = unfallback_told;
    }
}

void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer) {
    if (auto* presence = presence_of(indicator)) presence->item_registered(connected);
}

}  // namespace

Result<void> write_icon_png(Icon const& icon, std::filesystem::path const& dir, std::string const& name) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return Error("the tray icon's pixels do not match its size");
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::from_os(errno);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                 int(icon.height), int(icon.width * 4), nullptr, nullptr);
    auto target = dir / (name + ".png");
    auto temporary = dir / ("." + name + "." + std::to_string(::getpid()) + ".png");
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot write the tray icon";
        g_clear_error(&error);
        ::unlink(temporary.c_str());
        return Error(text);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return Error::from_os(code);
    }
    return {};
}

GtkTray::GtkTray(MainThread& main, std::filesystem::path icon_dir)
    : main_(main), icon_dir_(std::move(icon_dir)), menu_handler_(std::make_shared<MenuEventHandler>()) {
    // From the start: the desktop's first answers arrive long before a window can close.
    main_.run([this] { presence_ = std::make_unique<TrayPresence>(!on_wayland()); });
}

GtkTray::~GtkTray() {
    // The indicator tells nothing more once the presence has ended (its disposal reports
    // its connection and its icon one last time).
    auto end_presence = [this] {
        if (indicator_) g_object_set_data(G_OBJECT(indicator_), kPresenceKey, nullptr);
        presence_.reset();
    };
    bool ended = main_.run([&] {
        end_presence();
        if (indicator_) g_object_unref(indicator_);
    });
    // Once the loop has ended no bus callback runs any more, so any thread may end the
    // presence; the indicator, a GTK object, is left as it is.
    if (!ended) end_presence();
    if (session_bus_) g_object_unref(session_bus_);
}

void GtkTray::set_menu_event_handler(MenuEventHandler handler) { *menu_handler_ = std::move(handler); }

void GtkTray::set_tray_event_handler(TrayEventHandler handler) { tray_handler_ = std::move(handler); }

Result<std::shared_ptr<MenuItem>> GtkTray::create_menu_item(std::string const& id, std::string const& text) {
    std::shared_ptr<MenuItem> out;
    main_.run([&] {
        GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new Activation{menu_handler_, id},
                              free_activation, GConnectFlags(0));
        out = std::make_shared<GtkTrayMenuItem>(main_, id, widget);
    });
    if (!out) return Error(std::string(kLoopEndedText));
    return out;
}

Result<void> GtkTray::create_tray(TraySpec spec) {
    Result<void> out = Error(std::string(kLoopEndedText));
    main_.run([&] {
        if (indicator_) {
            out = Error(std::string(kTrayExistsText));
            return;
        }
        std::string icon_name = spec.id + "-tray";
        if (spec.icon) {
            if (auto written = write_icon_png(*spec.icon, icon_dir_, icon_name); !written) {
                out = written.error();
                return;
            }
        }
        if (spec.icon) add_to_icon_path(icon_dir_);
        // The indicator asks for the session bus and for the StatusNotifier watcher's owner
        // at once. Where the owner's answer came first, it built its watcher proxy without
        // a connection (GLib's "G_IS_DBUS_CONNECTION" warning) and never registered, so the
        // tray stayed empty. With the process's bus connection made here first, its own
        // request completes at once, ahead of any answer from the bus.
        if (!session_bus_) session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        auto* indicator = app_indicator_new(spec.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        g_object_set_data(G_OBJECT(indicator), kPresenceKey, presence_.get());
        g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                         nullptr);
        if (on_wayland()) {
            // The class's hook, shared by every indicator of the process.
            APP_INDICATOR_GET_CLASS(indicator)->fallback = nullptr;
        } else {
            follow_fallback(indicator);
        }
        if (spec.icon) {
            app_indicator_set_icon_theme_path(indicator, icon_dir_.c_str());
            app_indicator_set_icon_full(indicator, icon_name.c_str(), spec.tooltip.c_str());
        }
        app_indicator_set_title(indicator, spec.tooltip.c_str());
        GtkWidget* menu = gtk_menu_new();
        for (auto const& item : spec.menu) {
            auto const* own = dynamic_cast<GtkTrayMenuItem const*>(item.get());
            if (own) gtk_menu_shell_append(GTK_MENU_SHELL(menu), own->widget());
        }
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        indicator_ = indicator;
        if (presence_) presence_->item_created();
        out = {};
    });
    return out;
}

std::optional<bool> GtkTray::shown() const {
    return main_.call([this] { return presence_ ? presence_->shown() : std::optional<bool>(false); },
                      std::optional<bool>(false));
}

void GtkTray::when_shown_known(std::function<void(bool shown)> then) {
    auto wait = [this, then = std::move(then)]() mutable {
        if (presence_) presence_->when_known(std::move(then));
    };
    if (main_.is_current()) wait();
    else main_.post(std::move(wait));
}

void GtkTray::set_shown_handler(std::function<void(bool shown)> handler) {
    main_.run([&] {
        if (presence_) presence_->set_handler(std::move(handler));
    });
}

}  // namespace corbelwick::platform::gtk
