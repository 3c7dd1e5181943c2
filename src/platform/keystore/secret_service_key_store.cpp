#include "platform/keystore/secret_service_key_store.hpp"

#include <vector>

#include "common/utf8.hpp"
#include "platform/keystore/secret_service_session.hpp"

namespace corbelwick::platform {
namespace {

using namespace secret_service;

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

struct Found {
    Paths unlocked;
    Paths locked;
};

Result<Found> search(SecretService* service, GHashTable* query) {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* raw = nullptr;
    bool const searched =
        secret_service_search_for_dbus_paths_sync(service, credential_schema(), query, nullptr, &unlocked, &locked, &raw);
    Found found{Paths(unlocked), Paths(locked)};
    if (!searched || raw) return describe(raw);
    return found;
}

bool any(Paths const& paths) { return paths && paths[0]; }

std::vector<char const*> list(Paths const& paths) {
    std::vector<char const*> out;
    for (gchar** path = paths.get(); path && *path; ++path) out.push_back(*path);
    return out;
}

Result<std::string> secret_of(SecretService* service, char const* path) {
    GError* raw = nullptr;
    Value value(secret_service_get_secret_for_dbus_path_sync(service, path, nullptr, &raw));
    if (raw) return describe(raw);
    if (!value) return Error("the Secret Service returned no secret for the item");
    gsize length = 0;
    gchar const* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceKeyStore::read(std::string_view account) {
    std::string account_text(account);
    TRY(check_names(service_, account_text));
    auto service = TRY(secret_service::open());
    auto query = attributes(service_, account_text);
    // At most one unlock: then the search is repeated, and what is still locked stays an
    // error.
    bool unlocked_once = false;
    for (;;) {
        auto found = TRY(search(service.get(), query.get()));
        if (any(found.unlocked)) return std::optional<std::string>(TRY(secret_of(service.get(), found.unlocked[0])));
        if (any(found.locked)) {
            if (unlocked_once) return Error(key_store_error::kLocked);
            TRY(unlock(service.get(), list(found.locked)));
        } else {
            if (unlocked_once) return std::optional<std::string>();
            // A Secret Service may not search a locked collection: nothing found there
            // is only "absent" once it is open.
            TRY(unlock_default_collection(service.get()));
        }
        unlocked_once = true;
    }
}

Result<void> SecretServiceKeyStore::store(std::string_view account, std::string_view bytes) {
    std::string account_text(account);
    TRY(check_names(service_, account_text));
    auto service = TRY(secret_service::open());
    TRY(open_default_collection(service.get()));
    auto query = attributes(service_, account_text);
    Value value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
    std::string label = service_ + " (" + account_text + ")";
    GError* raw = nullptr;
    if (!secret_service_store_sync(service.get(), credential_schema(), query.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &raw))
        return describe(raw);
    return {};
}

Result<void> SecretServiceKeyStore::prepare_store() {
    auto service = TRY(secret_service::open());
    return open_default_collection(service.get());
}

}  // namespace corbelwick::platform
