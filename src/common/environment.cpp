#include "common/environment.hpp"

#include <cstdlib>
#include <memory>

namespace corbelwick {

Environment system_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        std::string key(name);
        // A name with "=" or NUL cannot be a variable name; getenv would misread it.
        if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos)
            return std::nullopt;
        char const* value = std::getenv(key.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Environment fixed_environment(std::map<std::string, std::string, std::less<>> variables) {
    auto shared = std::make_shared<std::map<std::string, std::string, std::less<>> const>(
        std::move(variables));
    return [shared](std::string_view name) -> std::optional<std::string> {
        auto it = shared->find(name);
        if (it == shared->end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace corbelwick
