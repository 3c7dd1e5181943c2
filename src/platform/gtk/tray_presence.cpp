#include "platform/gtk/tray_presence.hpp"

#include "platform/gtk/tray_presence_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace corbelwick::platform::gtk {

namespace {

using Clock = TrayPresenceState::Clock;

// The StatusNotifier watcher, where panels that show tray icons register as hosts.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kHostRegistered[] = "StatusNotifierHostRegistered";
constexpr char kHostUnregistered[] = "StatusNotifierHostUnregistered";
// How long the watcher's answer about hosts is waited for.
constexpr int kHostsCallTimeoutMs = 10000;
// How long a caller waits for a known answer before taking "not shown".
constexpr auto kDecisionWait = std::chrono::seconds(10);

}  // namespace

// Bus callbacks and timers hold the core, so one that comes after the tray ended finds
// it alive and does nothing.
struct TrayPresence::Core {
    explicit Core(bool fallback_icon) : state(fallback_icon) {}

    struct Waiter {
        Clock::time_point until;
        std::function<void(bool)> then;
    };

    TrayPresenceState state;
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint host_signals = 0;
    std::string owner;               // the watcher's unique name; empty while none runs
    unsigned host_signals_seen = 0;  // from the current owner
    GCancellable* reading = nullptr;  // the hosts question under way, if any
    GtkStatusIcon* icon = nullptr;    // the fallback icon followed, if any
    gulong icon_handler = 0;
    guint timer = 0;
    std::vector<Waiter> waiters;
    std::function<void(bool)> handler;
    std::optional<bool> last_known;
    bool ended = false;

    ~Core() {
        if (reading) g_object_unref(reading);
        if (bus) g_object_unref(bus);
    }

    void stop_reading() {
        if (!reading) return;
        g_cancellable_cancel(reading);
        g_object_unref(reading);
        reading = nullptr;
    }

    void forget_icon() {
        if (icon && icon_handler) g_signal_handler_disconnect(icon, icon_handler);
        icon = nullptr;
        icon_handler = 0;
    }

    // After every change: answers the callers the news lets answer, tells the handler of
    // a changed answer, and sets the timer for the next limit.
    void settle(std::shared_ptr<Core> const& self);
};

namespace {

using Core = TrayPresence::Core;

gpointer hold(std::shared_ptr<Core> const& core) { return new std::shared_ptr<Core>(core); }
std::shared_ptr<Core> const& held(gpointer data) { return *static_cast<std::shared_ptr<Core>*>(data); }
void release(gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); }
void release_closure(gpointer data, GClosure*) { release(data); }

gboolean on_timer(gpointer data) {
    auto const& core = held(data);
    core->timer = 0;
    if (!core->ended) core->settle(core);
    return G_SOURCE_REMOVE;
}

}  // namespace

void Core::settle(std::shared_ptr<Core> const& self) {
    auto const now = Clock::now();
    state.expire(now);
    auto const shown = state.shown();

    std::vector<std::function<void(bool)>> answered;
    std::optional<Clock::time_point> next = state.next_due();
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (shown || it->until <= now) {
            answered.push_back(std::move(it->then));
            it = waiters.erase(it);
            continue;
        }
        if (!next || it->until < *next) next = it->until;
        ++it;
    }
    bool const changed = shown && last_known && *last_known != *shown;
    if (shown) last_known = shown;

    if (timer) g_source_remove(timer);
    timer = 0;
    if (next) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        timer = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(std::max<long long>(wait, 0) + 1), on_timer,
                                   hold(self), release);
    }

    // Last, as these may call back in.
    for (auto& then : answered) then(shown.value_or(false));
    if (changed && handler) handler(*shown);
}

namespace {

// What a hosts question was asked under; its answer counts only if nothing changed since.
struct Read {
    std::shared_ptr<Core> core;
    std::string owner;
    unsigned host_signals_seen = 0;
};

void on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    auto& core = *read->core;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    bool const cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled || core.ended) {
        if (reply) g_variant_unref(reply);
        return;
    }
    if (core.owner == read->owner && core.host_signals_seen == read->host_signals_seen) {
        g_clear_object(&core.reading);
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            core.state.hosts(g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value));
            g_variant_unref(value);
        } else {
            core.state.hosts_unanswered();
        }
        core.settle(read->core);
    }
    if (reply) g_variant_unref(reply);
}

// Asks the current owner (by its unique name: an answer from a later watcher would be
// mistaken for this one's).
void ask_hosts(std::shared_ptr<Core> const& core) {
    core->stop_reading();
    core->reading = g_cancellable_new();
    core->state.hosts_asked();
    g_dbus_connection_call(core->bus, core->owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostsCallTimeoutMs, core->reading,
                           on_read, new Read{core, core->owner, core->host_signals_seen});
}

void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const* owner, gpointer data) {
    auto const& core = held(data);
    core->owner = owner;
    core->host_signals_seen = 0;
    core->state.watcher(true, Clock::now());
    ask_hosts(core);
    core->settle(core);
}

void on_watcher_vanished(GDBusConnection*, gchar const*, gpointer data) {
    auto const& core = held(data);
    core->owner.clear();
    core->stop_reading();
    core->state.watcher(false, Clock::now());
    core->settle(core);
}

void on_watcher_signal(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const* signal,
                       GVariant*, gpointer data) {
    auto const& core = held(data);
    // The bus routes signals by the watcher's name, but GDBus does not check the sender
    // of such a subscription itself.
    if (!sender || core->owner.empty() || core->owner != sender) return;
    if (g_strcmp0(signal, kHostRegistered) == 0) {
        ++core->host_signals_seen;
        core->stop_reading();
        core->state.hosts(true);
    } else if (g_strcmp0(signal, kHostUnregistered) == 0) {
        ++core->host_signals_seen;
        ask_hosts(core);
    } else {
        return;
    }
    core->settle(core);
}

void on_icon_embedded(GObject* icon, GParamSpec*, gpointer data) {
    auto const& core = held(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    core->state.fallback_docked(gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    core->settle(core);
}

}  // namespace

TrayPresence::TrayPresence(bool fallback_icon) : core_(std::make_shared<Core>(fallback_icon)) {
    core_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!core_->bus) {
        core_->state.watcher(false, Clock::now());  // no bus, no watcher
        return;
    }
    // The signals first: none may slip between the owner's appearance and them.
    core_->host_signals =
        g_dbus_connection_signal_subscribe(core_->bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, hold(core_), release);
    core_->name_watch =
        g_bus_watch_name_on_connection(core_->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                       on_watcher_vanished, hold(core_), release);
}

TrayPresence::~TrayPresence() {
    core_->ended = true;
    if (core_->name_watch) g_bus_unwatch_name(core_->name_watch);
    if (core_->host_signals) g_dbus_connection_signal_unsubscribe(core_->bus, core_->host_signals);
    core_->stop_reading();
    core_->forget_icon();
    if (core_->timer) g_source_remove(core_->timer);
    core_->timer = 0;
    // They may hold what ends with the program.
    core_->waiters.clear();
    core_->handler = nullptr;
}

void TrayPresence::item_created() {
    core_->state.item_created(Clock::now());
    core_->settle(core_);
}

void TrayPresence::item_registered(bool registered) {
    core_->state.item_registered(registered, Clock::now());
    core_->settle(core_);
}

void TrayPresence::fallback_made(GtkStatusIcon* icon) {
    core_->forget_icon();
    core_->icon = icon;
    core_->icon_handler = g_signal_connect_data(icon, "notify::embedded", G_CALLBACK(on_icon_embedded), hold(core_),
                                                release_closure, GConnectFlags(0));
    core_->state.fallback_made(Clock::now());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (gtk_status_icon_is_embedded(icon)) core_->state.fallback_docked(true);
    G_GNUC_END_IGNORE_DEPRECATIONS
    core_->settle(core_);
}

void TrayPresence::fallback_gone(GtkStatusIcon* icon) {
    if (icon != core_->icon) return;
    core_->forget_icon();
    core_->state.fallback_gone(Clock::now());
    core_->settle(core_);
}

std::optional<bool> TrayPresence::shown() const { return core_->state.shown(); }

void TrayPresence::when_known(std::function<void(bool shown)> then) {
    core_->waiters.push_back({Clock::now() + kDecisionWait, std::move(then)});
    core_->settle(core_);
}

void TrayPresence::set_handler(std::function<void(bool shown)> handler) { core_->handler = std::move(handler); }

}  // namespace corbelwick::platform::gtk
