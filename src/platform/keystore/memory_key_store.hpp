#pragma once
// A key store in memory for tests: items in a map, plus scripted faults (a locked store,
// a failing read or store of one account) and counts of the calls, so tests can drive
// every answer a real store can give.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keystore/key_store.hpp"

namespace corbelwick::platform {

class MemoryKeyStore final : public KeyStore {
public:
    Result<std::optional<std::string>> read(std::string_view account) override;
    Result<void> store(std::string_view account, std::string_view bytes) override;
    Result<void> prepare_store() override;

    // Puts an item in place without counting it as a store.
    void put(std::string account, std::string bytes);
    // The item as it is now, without counting a read.
    std::optional<std::string> item(std::string const& account) const;

    // While locked, every read, store and prepare_store fails with key_store_error::kLocked.
    void set_locked(bool locked);
    // Every read / store of this account fails with this text (until cleared).
    void fail_reads(std::string account, std::string text);
    void fail_stores(std::string account, std::string text);
    // Every prepare_store fails with this text (until cleared).
    void fail_prepares(std::string text);
    void clear_faults();
    // Runs after every successful store (outside the store's lock).
    void on_store(std::function<void(std::string const& account)> hook);

    int reads(std::string const& account) const;
    int stores(std::string const& account) const;
    int prepares() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> items_;
    std::map<std::string, std::string, std::less<>> read_faults_;
    std::map<std::string, std::string, std::less<>> store_faults_;
    std::map<std::string, int, std::less<>> reads_;
    std::map<std::string, int, std::less<>> stores_;
    std::optional<std::string> prepare_fault_;
    int prepares_ = 0;
    std::function<void(std::string const&)> on_store_;
    bool locked_ = false;
};

}  // namespace corbelwick::platform
