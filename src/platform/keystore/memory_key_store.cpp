#include "platform/keystore/memory_key_store.hpp"

namespace corbelwick::platform {

Result<std::optional<std::string>> MemoryKeyStore::read(std::string_view account) {
    std::lock_guard lock(mutex_);
    ++reads_[std::string(account)];
    if (locked_) return Error(key_store_error::kLocked);
    if (auto fault = read_faults_.find(account); fault != read_faults_.end()) return Error(fault->second);
    if (auto found = items_.find(account); found != items_.end()) return std::optional<std::string>(found->second);
    return std::optional<std::string>();
}

Result<void> MemoryKeyStore::store(std::string_view account, std::string_view bytes) {
    std::function<void(std::string const&)> hook;
    {
        std::lock_guard lock(mutex_);
        ++stores_[std::string(account)];
        if (locked_) return Error(key_store_error::kLocked);
        if (auto fault = store_faults_.find(account); fault != store_faults_.end()) return Error(fault->second);
        items_[std::string(account)] = std::string(bytes);
        hook = on_store_;
    }
    if (hook) hook(std::string(account));
    return {};
}

Result<void> MemoryKeyStore::prepare_store() {
    std::lock_guard lock(mutex_);
    ++prepares_;
    if (locked_) return Error(key_store_error::kLocked);
    if (prepare_fault_) return Error(*prepare_fault_);
    return {};
}

void MemoryKeyStore::put(std::string account, std::string bytes) {
    std::lock_guard lock(mutex_);
    items_[std::move(account)] = std::move(bytes);
}

std::optional<std::string> MemoryKeyStore::item(std::string const& account) const {
    std::lock_guard lock(mutex_);
    if (auto found = items_.find(account); found != items_.end()) return found->second;
    return std::nullopt;
}

void MemoryKeyStore::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void MemoryKeyStore::fail_reads(std::string account, std::string text) {
    std::lock_guard lock(mutex_);
    read_faults_[std::move(account)] = std::move(text);
}

void MemoryKeyStore::fail_stores(std::string account, std::string text) {
    std::lock_guard lock(mutex_);
    store_faults_[std::move(account)] = std::move(text);
}

void MemoryKeyStore::fail_prepares(std::string text) {
    std::lock_guard lock(mutex_);
    prepare_fault_ = std::move(text);
}

void MemoryKeyStore::clear_faults() {
    std::lock_guard lock(mutex_);
    prepare_fault_.reset();
    read_faults_.clear();
    store_faults_.clear();
    locked_ = false;
}

void MemoryKeyStore::on_store(std::function<void(std::string const&)> hook) {
    std::lock_guard lock(mutex_);
    on_store_ = std::move(hook);
}

int MemoryKeyStore::reads(std::string const& account) const {
    std::lock_guard lock(mutex_);
    auto found = reads_.find(account);
    return found == reads_.end() ? 0 : found->second;
}

int MemoryKeyStore::stores(std::string const& account) const {
    std::lock_guard lock(mutex_);
    auto found = stores_.find(account);
    return found == stores_.end() ? 0 : found->second;
}

int MemoryKeyStore::prepares() const {
    std::lock_guard lock(mutex_);
    return prepares_;
}

}  // namespace corbelwick::platform
