#pragma once
// The key store of the Linux desktop: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items carry two attributes, "service" (the store's service name) and
// "account"; their secret is the stored bytes. There is no fallback: without a reachable
// Secret Service every call fails with key_store_error::kUnavailable, and nothing is
// ever written to a plain file.
//
// A locked collection is unlocked through the Secret Service, which shows the desktop's
// own prompt and waits for the user; a dismissed prompt is key_store_error::kLocked.
// Every call opens its own session with the service, so a service started (or
// restarted) after an earlier failure is found by the next call.

#include <string>

#include "platform/keystore/key_store.hpp"

namespace corbelwick::platform {

class SecretServiceKeyStore final : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::string service) : service_(std::move(service)) {}

    // Searches every collection. Items found locked are unlocked; when nothing is found
    // and the default collection is locked, it is unlocked and searched again, so a
    // locked store cannot pass for an empty one.
    Result<std::optional<std::string>> read(std::string_view account) override;
    // Stores into the default collection (unlocked first, or created where there is
    // none), replacing an item with the same attributes.
    Result<void> store(std::string_view account, std::string_view bytes) override;
    // Reaches the service and unlocks (or creates) the default collection.
    Result<void> prepare_store() override;

private:
    std::string service_;
};

}  // namespace corbelwick::platform
