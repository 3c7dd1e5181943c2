#include "tray_host.hpp"

#include "support/wait.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corbelwick::test {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 20000;

constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// A GVariant or GError owned here.
struct Reply {
    GVariant* value = nullptr;
    GError* error = nullptr;
    ~Reply() {
        if (value) g_variant_unref(value);
        g_clear_error(&error);
    }
};

}  // namespace

struct TrayHost::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint owner = 0;
    std::thread thread;

    std::mutex mutex;  // guards the ones below, written on the bus thread
    bool name_acquired = false;
    std::vector<TrayItem> items;
    std::vector<std::string> hosts_askers;  // bus names answered about hosts
    bool stalled = false;                    // the bus thread waits until the host ends
    bool ending = false;
    std::condition_variable changed;

    void register_item(std::string const& sender, std::string const& service) {
        // An item names its object path, or a bus name whose item is at the standard path.
        TrayItem item = service.starts_with('/') ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }

    GVariant* call(std::string const& bus, std::string const& path, char const* interface, char const* method,
                   GVariant* parameters, GVariantType const* reply_type) {
        Reply reply;
        reply.value = g_dbus_connection_call_sync(connection, bus.c_str(), path.c_str(), interface, method, parameters,
                                                  reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                  &reply.error);
        GVariant* value = reply.value;
        reply.value = nullptr;
        return value;
    }

    // The object path of the item's menu, from the item's "Menu" property.
    std::optional<std::string> menu_path(TrayItem const& item) {
        Reply reply;
        reply.value = call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, "Menu"), G_VARIANT_TYPE("(v)"));
        if (!reply.value) return std::nullopt;
        GVariant* boxed = nullptr;
        g_variant_get(reply.value, "(v)", &boxed);
        std::optional<std::string> path;
        if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        return path;
    }
};

namespace {

void on_method_call(GDBusConnection* connection, gchar const* sender, gchar const*, gchar const*, gchar const* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<TrayHost::State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        gchar const* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        state->register_item(sender, service);
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", service), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const* property,
                          GError**, gpointer data) {
    auto* state = static_cast<TrayHost::State*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        std::lock_guard lock(state->mutex);
        state->hosts_askers.push_back(sender);
        return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(state->mutex);
    for (auto const& item : state->items)
        g_variant_builder_add(&names, "s", (item.bus_name + item.object_path).c_str());
    return g_variant_builder_end(&names);
}

GDBusInterfaceVTable const kWatcherTable = {on_method_call, on_get_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, gchar const*, gpointer data) {
    auto* state = static_cast<TrayHost::State*>(data);
    std::lock_guard lock(state->mutex);
    state->name_acquired = true;
}

void on_name_lost(GDBusConnection*, gchar const*, gpointer data) {
    auto* state = static_cast<TrayHost::State*>(data);
    std::lock_guard lock(state->mutex);
    state->name_acquired = false;
}

}  // namespace

TrayHost::TrayHost() : state_(std::make_shared<State>()) {
    auto& state = *state_;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // A connection of its own, whose calls are dispatched on the host's context.
        g_main_context_push_thread_default(state.context);
        state.connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (state.connection) {
            state.node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
            state.registration = g_dbus_connection_register_object(
                state.connection, kWatcherPath, state.node->interfaces[0], &kWatcherTable, &state, nullptr, &error);
            state.owner = g_bus_own_name_on_connection(state.connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                       on_name_acquired, on_name_lost, &state, nullptr);
        }
        g_main_context_pop_thread_default(state.context);
        g_free(address);
    }
    if (error) {
        std::string text = error->message;
        g_clear_error(&error);
        throw std::runtime_error("tray host: " + text);
    }
    state.thread = std::thread([&state] {
        g_main_context_push_thread_default(state.context);
        g_main_loop_run(state.loop);
        g_main_context_pop_thread_default(state.context);
    });
}

TrayHost::~TrayHost() {
    auto& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        state.ending = true;
    }
    state.changed.notify_all();
    g_main_loop_quit(state.loop);
    state.thread.join();
    if (state.owner) g_bus_unown_name(state.owner);
    if (state.registration) g_dbus_connection_unregister_object(state.connection, state.registration);
    if (state.connection) {
        g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
        g_object_unref(state.connection);
    }
    if (state.node) g_dbus_node_info_unref(state.node);
    // Sources still queued on the context end with it.
    while (g_main_context_iteration(state.context, FALSE)) {
    }
    g_main_loop_unref(state.loop);
    g_main_context_unref(state.context);
}

namespace {

// The process on the other end of a bus name; nullopt when the bus does not know it.
std::optional<pid_t> owner_of(TrayHost::State& state, std::string const& bus_name) {
    Reply reply;
    reply.value = state.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()),
                             G_VARIANT_TYPE("(u)"));
    if (!reply.value) return std::nullopt;
    guint32 owner = 0;
    g_variant_get(reply.value, "(u)", &owner);
    return pid_t(owner);
}

}  // namespace

std::string TrayHost::registrations() {
    std::vector<TrayItem> items;
    bool named = false;
    {
        std::lock_guard lock(state_->mutex);
        items = state_->items;
        named = state_->name_acquired;
    }
    std::string text = named ? "the host holds the watcher's name; " : "the host lost the watcher's name; ";
    text += std::to_string(items.size()) + " item(s) registered:";
    for (auto const& item : items) {
        auto owner = owner_of(*state_, item.bus_name);
        text += " " + item.bus_name + item.object_path + " (process " + (owner ? std::to_string(*owner) : "gone") + ")";
    }
    return text;
}

bool TrayHost::serving() {
    return test_support::wait_until([&] {
        std::lock_guard lock(state_->mutex);
        return state_->name_acquired;
    });
}

std::optional<TrayItem> TrayHost::item_of(pid_t pid) {
    std::optional<TrayItem> found;
    test_support::wait_until([&] {
        std::vector<TrayItem> items;
        {
            std::lock_guard lock(state_->mutex);
            items = state_->items;
        }
        for (auto const& item : items)
            if (owner_of(*state_, item.bus_name) == pid) found = item;
        // Each look asks the bus about every item: a gentle pace on a shared bus.
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return found.has_value();
    });
    return found;
}

std::optional<std::vector<TrayMenuEntry>> TrayHost::menu(TrayItem const& item) {
    auto menu_path = state_->menu_path(item);
    if (!menu_path) return std::nullopt;

    // A panel announces that the menu is about to show, then reads it.
    Reply shown;
    shown.value = state_->call(item.bus_name, *menu_path, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0),
                               G_VARIANT_TYPE("(b)"));
    Reply layout;
    layout.value = state_->call(item.bus_name, *menu_path, kMenuInterface, "GetLayout",
                                g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)),
                                G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!layout.value) return std::nullopt;
    guint32 revision = 0;
    gint32 root = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout.value, "(u(i@a{sv}@av))", &revision, &root, &properties, &children);
    std::vector<TrayMenuEntry> entries;
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    for (GVariant* child = nullptr; g_variant_iter_next(&iter, "v", &child);) {
        gint32 id = 0;
        GVariant* child_properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &child_properties, &grandchildren);
        gchar const* label = nullptr;
        g_variant_lookup(child_properties, "label", "&s", &label);
        entries.push_back({id, label ? label : ""});
        g_variant_unref(child_properties);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return entries;
}

bool TrayHost::answered_hosts_question_of(pid_t pid) {
    return test_support::wait_until([&] {
        std::vector<std::string> askers;
        {
            std::lock_guard lock(state_->mutex);
            askers = state_->hosts_askers;
        }
        for (auto const& asker : askers)
            if (owner_of(*state_, asker) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
}

void TrayHost::stall() {
    auto& state = *state_;
    // The bus thread runs this and waits in it: everything else for the host waits too.
    g_main_context_invoke(
        state.context,
        [](gpointer data) -> gboolean {
            auto& state = *static_cast<State*>(data);
            std::unique_lock lock(state.mutex);
            state.stalled = true;
            state.changed.notify_all();
            state.changed.wait(lock, [&] { return state.ending; });
            return G_SOURCE_REMOVE;
        },
        &state);
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.stalled; });
}

bool TrayHost::click(TrayItem const& item, int id) {
    auto menu_path = state_->menu_path(item);
    if (!menu_path) return false;
    Reply done;
    done.value = state_->call(item.bus_name, *menu_path, kMenuInterface, "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), guint32(0)), nullptr);
    return done.value != nullptr;
}

}  // namespace corbelwick::test
