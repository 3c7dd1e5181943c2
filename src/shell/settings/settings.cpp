#include "shell/settings/settings.hpp"

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "shell/settings/small_file.hpp"

namespace corbelwick::shell {

namespace {

std::optional<std::optional<std::string>> read_locale(nlohmann::json const& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
    return std::nullopt;
}

std::optional<DesktopSettings> parse_settings(std::string_view text) {
    auto parsed = parse_strict_json(text);
    if (!parsed) return std::nullopt;
    auto const& json = *parsed;
    DesktopSettings settings;
    if (json.is_object()) {
        auto autostart = json.find("autostartRequested");
        if (autostart == json.end() || !autostart->is_boolean()) return std::nullopt;
        settings.autostart_requested = autostart->get<bool>();
        if (auto locale = json.find("trayLocale"); locale != json.end()) {
            auto read = read_locale(*locale);
            if (!read) return std::nullopt;
            settings.tray_locale = *read;
        }
        return settings;
    }
    if (json.is_array()) {
        if (json.size() != 2 || !json[0].is_boolean()) return std::nullopt;
        auto read = read_locale(json[1]);
        if (!read) return std::nullopt;
        settings.autostart_requested = json[0].get<bool>();
        settings.tray_locale = *read;
        return settings;
    }
    return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> resolve_settings_path(platform::UserEnvironment const& user) {
    auto dir = user.data_dir();
    if (!dir) return dir.error();
    return *dir / kSettingsFileName;
}

DesktopSettings read_settings(std::filesystem::path const& path) {
    auto bytes = read_small_regular_file(path);
    if (!bytes) return {};
    return parse_settings(*bytes).value_or(DesktopSettings{});
}

std::string settings_text(DesktopSettings const& settings) {
    std::string text = "{\n  \"autostartRequested\": ";
    text += settings.autostart_requested ? "true" : "false";
    text += ",\n  \"trayLocale\": ";
    text += settings.tray_locale ? write_json_string(*settings.tray_locale) : "null";
    text += "\n}";
    return text;
}

Result<void> write_settings(std::filesystem::path const& path, DesktopSettings const& settings) {
    TRY(create_directories(path.parent_path(), 0700));
    return replace_file_atomically(path, settings_text(settings), ReplaceOptions{});
}

DesktopSettings DesktopState::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

}  // namespace corbelwick::shell
