#pragma once
// One conversation with the Secret Service: the service opened for one key store call,
// the texts its failures are reported with, and unlocking through the desktop's prompt.
// Used by SecretServiceKeyStore only.

#define SECRET_API_SUBJECT_TO_CHANGE 1  // the D-Bus path calls (stable in practice since 0.7)
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "common/result.hpp"

namespace corbelwick::platform::secret_service {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Paths = std::unique_ptr<gchar*[], StrvFree>;
using Text = std::unique_ptr<gchar, GFree>;
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The text of a failure (taking the error): key_store_error::kLocked for a locked
// object, key_store_error::kUnavailable when no Secret Service answers, otherwise the
// service's own message.
Error describe(GError* error);

// A new session with the Secret Service on the session bus (never the shared instance
// of libsecret, whose session dies with the daemon that served it). Refused on the
// thread that runs the default main context (the GTK main thread): an unlock prompt
// would freeze the windows.
Result<Service> open();

// Unlocks the objects (collections or items; the service asks the user where it must).
// Fails with key_store_error::kLocked unless all of them are unlocked afterwards, which
// is what a dismissed prompt leaves.
Result<void> unlock(SecretService* service, std::vector<char const*> const& paths);

// Unlocks the collection the "default" alias names; nothing to do where there is none.
Result<void> unlock_default_collection(SecretService* service);

// The default collection, unlocked, ready for a new item: created where there is none
// yet (a desktop that never made a login keyring), which has the service ask the user
// for the new keyring's password. Creation dismissed: key_store_error::kLocked.
Result<void> open_default_collection(SecretService* service);

}  // namespace corbelwick::platform::secret_service
