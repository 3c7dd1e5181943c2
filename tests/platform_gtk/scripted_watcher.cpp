#include "scripted_watcher.hpp"

#include "support/wait.hpp"

#include <stdexcept>

namespace corbelwick::platform::gtk::test {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

}  // namespace

void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

ScriptedWatcher::ScriptedWatcher(Answers answers, bool host_registered)
    : answers_(answers), host_registered_(host_registered) {
    // Held, so that the tray made later shares this connection rather than opening anew.
    reader_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (connection_) {
        // No get_property handler: GDBus hands the property calls to the method handler,
        // which may then leave them unanswered.
        static GDBusInterfaceVTable const table = {on_method_call, nullptr, nullptr, {}};
        node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        registration_ =
            g_dbus_connection_register_object(connection_, kWatcherPath, node_->interfaces[0], &table, this, nullptr, &error);
        owner_ = g_bus_own_name_on_connection(connection_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                              nullptr, this, nullptr);
    }
    if (error) {
        std::string text = error->message;
        g_clear_error(&error);
        throw std::runtime_error("scripted watcher: " + text);
    }
}

ScriptedWatcher::~ScriptedWatcher() {
    for (auto* invocation : held_)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "watcher ended");
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    run_pending();
    if (reader_) g_object_unref(reader_);
}

bool ScriptedWatcher::serving() {
    return test_support::wait_until([&] {
        run_pending();
        return serving_;
    });
}

void ScriptedWatcher::register_host() {
    host_registered_ = true;
    g_dbus_connection_emit_signal(connection_, nullptr, kWatcherPath, kWatcherName, "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
}

void ScriptedWatcher::unregister_host(bool another_remains) {
    host_registered_ = another_remains;
    g_dbus_connection_emit_signal(connection_, nullptr, kWatcherPath, kWatcherName, "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
}

void ScriptedWatcher::on_method_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const* interface,
                                     gchar const* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<ScriptedWatcher*>(data);
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") != 0) {
        // Items of programs elsewhere on the bus register here too.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (g_strcmp0(method, "Get") == 0) {
        if (self.reader_ && g_strcmp0(g_dbus_connection_get_unique_name(self.reader_), sender) == 0) ++self.reads_;
        if (self.answers_ == Answers::held) {
            self.held_.push_back(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_boolean(self.host_registered_)));
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "only Get is served");
}

void ScriptedWatcher::on_name_acquired(GDBusConnection*, gchar const*, gpointer data) {
    static_cast<ScriptedWatcher*>(data)->serving_ = true;
}

}  // namespace corbelwick::platform::gtk::test
