#include "shell/state/state_registry.hpp"

namespace corbelwick::shell {

std::string StateRegistry::not_registered_text(std::string const& name) {
    return "state not registered: " + name;
}

bool StateRegistry::insert(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> StateRegistry::lookup(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
}

}  // namespace corbelwick::shell
