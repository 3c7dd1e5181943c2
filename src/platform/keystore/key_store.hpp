#pragma once
// Stores small secrets (device credentials) in the desktop's key store, as items named
// by an account within the one service the store was opened for.
//
// Safe to call from any thread; calls may block (prompts, D-Bus): call them from the
// blocking pool, never from the event loop.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::platform {

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The item's bytes, std::nullopt when no item exists, or an error. A store that is
    // locked or cannot be reached is an error, never "no item": callers must not take a
    // lookup that failed for an absent item. The error's text is bare (callers put it
    // into their own sentence, "Keychain access failed: ...").
    virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
    // Adds the item or replaces its bytes. Items are never deleted.
    virtual Result<void> store(std::string_view account, std::string_view bytes) = 0;
};

namespace key_store_error {
inline constexpr char const* kLocked = "the key store is locked";
}  // namespace key_store_error

}  // namespace corbelwick::platform
