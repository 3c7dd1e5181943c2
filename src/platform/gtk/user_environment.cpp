#include "platform/gtk/user_environment.hpp"

#include "platform/directories/app_directories.hpp"

namespace corbelwick::platform::gtk {

XdgUserEnvironment::XdgUserEnvironment(Environment environment, std::string identifier)
    : environment_(std::move(environment)), identifier_(std::move(identifier)) {}

Result<std::filesystem::path> XdgUserEnvironment::data_dir() const {
    return app_data_dir(environment_, identifier_);
}

Result<std::filesystem::path> XdgUserEnvironment::config_dir() const {
    return app_config_dir(environment_, identifier_);
}

std::optional<std::string> XdgUserEnvironment::system_locale() const {
    // The first variable that is set decides, as setlocale() reads them for messages.
    for (char const* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment_(name);
        if (!value || value->empty()) continue;
        if (*value == "C" || *value == "POSIX") return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace corbelwick::platform::gtk
