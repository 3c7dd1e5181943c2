#pragma once
// Stores small secrets (device credentials) in the desktop's key store, as items named
// by an account within the one service the store was opened for.
//
// Safe to call from any thread; calls may block (D-Bus, and the desktop's unlock prompt,
// which waits for the user): call them from the blocking pool of page commands, never
// from the GTK main thread or a thread that serves the device socket.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::platform {

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The item's bytes, std::nullopt when no item exists, or an error. A locked store is
    // unlocked first (the desktop asks the user); one that stays locked or cannot be
    // reached is an error, never "no item": callers must not take a lookup that failed
    // for an absent item. The error's text is bare (callers put it into their own
    // sentence, "Keychain access failed: ...").
    virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
    // Adds the item or replaces its bytes, unlocking the store first like `read`. Items
    // are never deleted.
    virtual Result<void> store(std::string_view account, std::string_view bytes) = 0;
    // Makes sure a `store` can succeed now: the store is reachable and unlocked (the
    // desktop may ask the user). Called before work whose result must be stored and
    // cannot be had twice, so a store that cannot keep it fails before, not after.
    virtual Result<void> prepare_store() = 0;
};

namespace key_store_error {
// The user dismissed the unlock prompt, or the store could not be unlocked.
inline constexpr char const* kLocked = "the key store is locked";
// No Secret Service answers on the session bus (or there is no session bus).
inline constexpr char const* kUnavailable =
    "no Secret Service is running in this session (the device credentials need one, such as gnome-keyring or "
    "KWallet)";
}  // namespace key_store_error

}  // namespace corbelwick::platform
