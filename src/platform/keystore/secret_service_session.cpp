#include "platform/keystore/secret_service_session.hpp"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/keystore/key_store.hpp"

namespace corbelwick::platform::secret_service {
namespace {

// The bus has no Secret Service: nothing owns its name and nothing can be started for it.
bool names_an_absent_service(GError const* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

}  // namespace

Error describe(GError* raw) {
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
    if (!error) return Error("the Secret Service failed");
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return Error(key_store_error::kLocked);
    if (names_an_absent_service(error.get())) return Error(key_store_error::kUnavailable);
    // "GDBus.Error:org.freedesktop.Secret.Error.NoSuchObject: ..." reads as its message.
    g_dbus_error_strip_remote_error(error.get());
    if (!error->message || !*error->message) return Error("the Secret Service failed");
    return Error(error->message);
}

Result<Service> open() {
    if (g_main_context_is_owner(g_main_context_default()))
        return Error("the key store cannot be used on the main thread, where its prompt would freeze the windows");
    GError* raw = nullptr;
    // Without a session bus there is no Secret Service to reach either.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        g_clear_error(&raw);
        return Error(key_store_error::kUnavailable);
    }
    Service service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    if (!service) return describe(raw);
    return service;
}

Result<void> unlock(SecretService* service, std::vector<char const*> const& paths) {
    std::vector<char const*> list = paths;
    list.push_back(nullptr);
    gchar** unlocked_raw = nullptr;
    GError* raw = nullptr;
    gint const count = secret_service_unlock_dbus_paths_sync(service, list.data(), nullptr, &unlocked_raw, &raw);
    Paths unlocked(unlocked_raw);
    if (raw) return describe(raw);
    if (count < static_cast<gint>(paths.size())) return Error(key_store_error::kLocked);
    return {};
}

namespace {

Result<Text> default_collection_path(SecretService* service) {
    GError* raw = nullptr;
    Text path(secret_service_read_alias_dbus_path_sync(service, "default", nullptr, &raw));
    if (raw) return describe(raw);
    return path;
}

}  // namespace

Result<void> unlock_default_collection(SecretService* service) {
    auto path = TRY(default_collection_path(service));
    if (!path) return {};
    return unlock(service, {path.get()});
}

Result<void> open_default_collection(SecretService* service) {
    auto path = TRY(default_collection_path(service));
    if (path) return unlock(service, {path.get()});
    Attributes properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr,
                                                reinterpret_cast<GDestroyNotify>(g_variant_unref)));
    g_hash_table_insert(properties.get(), const_cast<char*>("org.freedesktop.Secret.Collection.Label"),
                        g_variant_ref_sink(g_variant_new_string("Login")));
    GError* raw = nullptr;
    Text created(secret_service_create_collection_dbus_path_sync(service, properties.get(), "default",
                                                                 SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
    if (raw) return describe(raw);
    // A dismissed prompt creates nothing ("/" is the Secret Service's "no object").
    if (!created || std::string_view(created.get()) == "/") return Error(key_store_error::kLocked);
    return {};
}

}  // namespace corbelwick::platform::secret_service
