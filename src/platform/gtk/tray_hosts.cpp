#include "platform/gtk/tray_hosts.hpp"

#include <gio/gio.h>

#include <atomic>
#include <string>

namespace corbelwick::platform::gtk {

namespace {

// The StatusNotifier watcher, where panels that show tray icons register as hosts.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kHostRegistered[] = "StatusNotifierHostRegistered";
constexpr char kHostUnregistered[] = "StatusNotifierHostUnregistered";

}  // namespace

// Main thread only, but for `registered`. Bus callbacks hold the state, so a callback
// that comes after the watch ended finds it alive and does nothing.
struct StatusNotifierHosts::State {
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint host_signals = 0;
    std::string owner;                 // the watcher's unique name; empty while none runs
    unsigned host_signals_seen = 0;    // from the current owner
    GCancellable* reading = nullptr;   // the property read under way, if any
    std::atomic<bool> registered = false;

    ~State() {
        if (reading) g_object_unref(reading);
        if (bus) g_object_unref(bus);
    }

    void stop_reading() {
        if (!reading) return;
        g_cancellable_cancel(reading);
        g_object_unref(reading);
        reading = nullptr;
    }
};

namespace {

using State = StatusNotifierHosts::State;

gpointer hold(std::shared_ptr<State> const& state) { return new std::shared_ptr<State>(state); }
std::shared_ptr<State> const& held(gpointer data) { return *static_cast<std::shared_ptr<State>*>(data); }
void release(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

// What a property read was asked under; its answer counts only if nothing changed since.
struct Read {
    std::shared_ptr<State> state;
    std::string owner;
    unsigned host_signals_seen = 0;
};

void on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        // Cancelled, or the watcher failed to answer: the signals seen stand.
        g_clear_error(&error);
        return;
    }
    auto& state = *read->state;
    if (state.owner == read->owner && state.host_signals_seen == read->host_signals_seen) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        state.registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_clear_object(&state.reading);
    }
    g_variant_unref(reply);
}

// Asks the current owner (by its unique name: an answer from a later watcher would be
// mistaken for this one's).
void read_property(std::shared_ptr<State> const& state) {
    state->stop_reading();
    state->reading = g_cancellable_new();
    g_dbus_connection_call(state->bus, state->owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state->reading, on_read,
                           new Read{state, state->owner, state->host_signals_seen});
}

void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const* owner, gpointer data) {
    auto const& state = held(data);
    state->owner = owner;
    state->host_signals_seen = 0;
    state->registered = false;
    read_property(state);
}

void on_watcher_vanished(GDBusConnection*, gchar const*, gpointer data) {
    auto const& state = held(data);
    state->owner.clear();
    state->stop_reading();
    state->registered = false;
}

void on_watcher_signal(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const* signal,
                       GVariant*, gpointer data) {
    auto const& state = held(data);
    // The bus routes signals by the watcher's name, but GDBus does not check the
    // sender of such a subscription itself.
    if (!sender || state->owner.empty() || state->owner != sender) return;
    if (g_strcmp0(signal, kHostRegistered) == 0) {
        ++state->host_signals_seen;
        state->registered = true;
    } else if (g_strcmp0(signal, kHostUnregistered) == 0) {
        ++state->host_signals_seen;
        state->registered = false;
        read_property(state);
    }
}

}  // namespace

StatusNotifierHosts::StatusNotifierHosts() : state_(std::make_shared<State>()) {
    // The process's shared connection, which the indicator uses too: on one connection
    // the property read goes out before the item registers, so it is answered first.
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!state_->bus) return;
    // The signals first: none may slip between the owner's appearance and them.
    state_->host_signals =
        g_dbus_connection_signal_subscribe(state_->bus, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, hold(state_), release);
    state_->name_watch =
        g_bus_watch_name_on_connection(state_->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                       on_watcher_vanished, hold(state_), release);
}

StatusNotifierHosts::~StatusNotifierHosts() {
    if (state_->name_watch) g_bus_unwatch_name(state_->name_watch);
    if (state_->host_signals) g_dbus_connection_signal_unsubscribe(state_->bus, state_->host_signals);
    state_->stop_reading();
}

bool StatusNotifierHosts::registered() const { return state_->registered; }

}  // namespace corbelwick::platform::gtk
