#include "platform/keystore/secret_service_key_store.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "common/utf8.hpp"

namespace corbelwick::platform {
namespace {

SecretSchema const* credential_schema() {
    static SecretSchema const schema = {
        "tamarox.corbelwick.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using OwnedError = std::unique_ptr<GError, ErrorFree>;

Attributes attributes(std::string const& service, std::string const& account) {
    // The strings are copied into the table.
    return Attributes(secret_attributes_build(credential_schema(), "service", service.c_str(), "account",
                                              account.c_str(), nullptr));
}

// Attribute values travel as C strings over D-Bus: a NUL byte would cut the name short
// (and so name another account's item), and libsecret drops a value that is not UTF-8
// (a search without it would find nothing). Such a name is refused before any call.
Result<void> check_names(std::string const& service, std::string const& account) {
    for (auto const* name : {&service, &account})
        if (name->find('\0') != std::string::npos || !is_valid_utf8(*name))
            return Error("the key store cannot hold an item named \"" + std::string(name == &service ? "service" : "account") +
                         "\" with a NUL byte or bytes that are not UTF-8");
    return {};
}

Error error_of(GError* raw) {
    OwnedError error(raw);
    if (!error || !error->message || !*error->message) return Error("the Secret Service failed");
    return Error(error->message);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceKeyStore::read(std::string_view account) {
    std::string account_text(account);
    TRY(check_names(service_, account_text));
    auto query = attributes(service_, account_text);
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK: locked items are listed but never
    // unlocked here, so a locked store cannot pass for an empty one.
    ItemList items(secret_service_search_sync(nullptr, credential_schema(), query.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &raw));
    if (raw) return error_of(raw);
    if (!items) return std::optional<std::string>();

    SecretItem* unlocked = nullptr;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (!secret_item_get_locked(item)) {
            unlocked = item;
            break;
        }
    }
    if (!unlocked) return Error(key_store_error::kLocked);

    Value value(secret_item_get_secret(unlocked));
    if (!value) {
        if (!secret_item_load_secret_sync(unlocked, nullptr, &raw)) return error_of(raw);
        value.reset(secret_item_get_secret(unlocked));
        if (!value) return Error(key_store_error::kLocked);
    }
    gsize length = 0;
    gchar const* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Result<void> SecretServiceKeyStore::store(std::string_view account, std::string_view bytes) {
    std::string account_text(account);
    TRY(check_names(service_, account_text));
    auto query = attributes(service_, account_text);
    Value value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
    std::string label = service_ + " (" + account_text + ")";
    GError* raw = nullptr;
    if (!secret_service_store_sync(nullptr, credential_schema(), query.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value.get(), nullptr, &raw))
        return error_of(raw);
    return {};
}

}  // namespace corbelwick::platform
