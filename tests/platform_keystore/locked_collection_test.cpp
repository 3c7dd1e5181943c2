// A locked collection of the real Secret Service: the item in it must be reported as an
// error, never as absent. gnome-keyring creates a collection without a prompt only
// through its own internal interface, which these tests use to make one of their own
// (locking the shared login collection would disturb parallel tests).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "common/uuid.hpp"
#include "platform/keystore/secret_service_key_store.hpp"

namespace corbelwick::platform {
namespace {

constexpr char const* kBusName = "org.freedesktop.secrets";
constexpr char const* kServicePath = "/org/freedesktop/secrets";

struct Unref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
    void operator()(GError* error) const { g_error_free(error); }
};

std::unique_ptr<GVariant, Unref> call(GDBusConnection* bus, char const* interface, char const* method,
                                      GVariant* parameters, std::string& failure) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kServicePath, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    if (raw) {
        failure = raw->message;
        g_error_free(raw);
    }
    return std::unique_ptr<GVariant, Unref>(reply);
}

SecretSchema const kSchema = {
    "tamarox.corbelwick.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST(SecretServiceLocked, AnItemInALockedCollectionIsAnError) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
    std::string failure;
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus);

    auto session = call(bus.get(), "org.freedesktop.Secret.Service", "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), failure);
    ASSERT_TRUE(session) << failure;
    char const* session_path = nullptr;
    GVariant* output = nullptr;
    g_variant_get(session.get(), "(v&o)", &output, &session_path);
    g_variant_unref(output);

    std::string const label = "corbelwick-test-" + new_uuid_v4();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(label.c_str()));
    std::string const password = "test-password";
    GVariant* master = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    auto created = call(bus.get(), "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                        "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master), failure);
    ASSERT_TRUE(created) << "the Secret Service did not create a collection without a prompt: " << failure;
    char const* collection = nullptr;
    g_variant_get(created.get(), "(&o)", &collection);

    std::string const service = "tamarox.corbelwick.test-" + new_uuid_v4();
    GError* raw = nullptr;
    bool stored = secret_password_store_sync(&kSchema, collection, "locked test", "secret", nullptr, &raw, "service",
                                             service.c_str(), "account", "local-device:u1", nullptr);
    ASSERT_TRUE(stored) << (raw ? raw->message : "");

    SecretServiceKeyStore store(service);
    auto before = store.read("local-device:u1");
    ASSERT_TRUE(before.has_value()) << before.error().message;
    EXPECT_EQ(*before, "secret");

    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", collection);
    auto locked = call(bus.get(), "org.freedesktop.Secret.Service", "Lock", g_variant_new("(ao)", &paths), failure);
    ASSERT_TRUE(locked) << failure;

    auto after = store.read("local-device:u1");
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message, key_store_error::kLocked);
}

}  // namespace
}  // namespace corbelwick::platform
