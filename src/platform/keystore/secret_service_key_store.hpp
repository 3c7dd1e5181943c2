#pragma once
// The key store of the Linux desktop: the Secret Service (gnome-keyring, KWallet) through
// libsecret. Items carry two attributes, "service" (the store's service name) and
// "account"; their secret is the stored bytes. There is no fallback: without a reachable,
// unlocked Secret Service every call fails, and nothing is ever written to a plain file.

#include <string>

#include "platform/keystore/key_store.hpp"

namespace corbelwick::platform {

class SecretServiceKeyStore final : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::string service) : service_(std::move(service)) {}

    // Searches without unlocking anything (no prompt): an item that exists only in a
    // locked collection is reported as "the key store is locked".
    Result<std::optional<std::string>> read(std::string_view account) override;
    // Stores into the default collection, replacing an item with the same attributes.
    Result<void> store(std::string_view account, std::string_view bytes) override;

private:
    std::string service_;
};

}  // namespace corbelwick::platform
