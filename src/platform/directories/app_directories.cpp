#include "platform/directories/app_directories.hpp"

namespace corbelwick::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(Environment const& environment, std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

Result<std::filesystem::path> base_directory(Environment const& environment, std::string_view variable,
                                             std::string_view home_default, std::string_view identifier) {
    std::optional<std::filesystem::path> base = absolute_variable(environment, variable);
    if (!base) {
        auto home = absolute_variable(environment, "HOME");
        if (!home) return Error(std::string(kUnknownPath));
        base = *home / home_default;
    }
    return (*base / identifier).lexically_normal();
}

}  // namespace

Result<std::filesystem::path> app_data_dir(Environment const& environment, std::string_view identifier) {
    return base_directory(environment, "XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> app_config_dir(Environment const& environment, std::string_view identifier) {
    return base_directory(environment, "XDG_CONFIG_HOME", ".config", identifier);
}

}  // namespace corbelwick::platform
