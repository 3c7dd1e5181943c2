#pragma once
// The application's shared values, one per type, registered once at setup and looked up
// by type for the rest of the process (the remote host, the settings, the update
// service...). Values are held by shared_ptr and never removed, so a reference taken
// from here stays valid. Safe to use from any thread.

#include "common/result.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace corbelwick::shell {

class StateRegistry {
public:
    // Registers the value for its type. A second value of a type is refused (false) and
    // the first one stays, so nothing that holds the first is surprised.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return insert(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }

    // The value registered for T, or nullptr.
    template <class T>
    std::shared_ptr<T> find() const {
        return std::static_pointer_cast<T>(lookup(std::type_index(typeid(T))));
    }

    // The value, or the error commands answer when a state input is missing:
    // "state not registered: <name>".
    template <class T>
    Result<std::shared_ptr<T>> require(std::string const& name) const {
        if (auto value = find<T>()) return value;
        return Error(not_registered_text(name));
    }

    template <class T>
    bool contains() const { return lookup(std::type_index(typeid(T))) != nullptr; }

    static std::string not_registered_text(std::string const& name);

private:
    bool insert(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> lookup(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace corbelwick::shell
