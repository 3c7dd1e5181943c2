#include "shell/desktop_commands.hpp"

#include "shell/dispatcher.hpp"
#include "shell/main_window.hpp"
#include "shell/settings.hpp"
#include "shell/window_access.hpp"

namespace corbelwick::shell {

namespace {

constexpr std::uint32_t kUpdaterProtocolVersion = 1;

constexpr std::string_view architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

nlohmann::ordered_json autostart_status(bool requested, std::string_view reason) {
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["enabled"] = false;
    status["requested"] = requested;
    status["supported"] = false;
    status["reason"] = std::string(reason);
    return status;
}

std::shared_ptr<DesktopState> desktop_state(CommandCall const& call) {
    return call.app.state.find<DesktopState>();
}

CommandOutcome get_autostart(CommandCall const& call) {
    TRY(authorize_desktop_window(call.app.environment, call.caller, true));
    auto requested = desktop_state(call)->settings().autostart_requested;
    return nlohmann::ordered_json(autostart_status(requested, kAutostartUnsupportedReason));
}

CommandOutcome set_autostart(CommandCall const& call) {
    TRY(authorize_desktop_window(call.app.environment, call.caller, true));
    bool enabled = call.arguments.value("input").at("enabled").get<bool>();
    auto state = desktop_state(call);
    auto copy = state->update([&](DesktopSettings& settings) { settings.autostart_requested = enabled; });
    TRY(write_settings(state->path(), copy));
    return nlohmann::ordered_json(autostart_status(enabled, kAutostartSavedReason));
}

CommandOutcome desktop_info_command(CommandCall const& call) {
    TRY(authorize_window_caller(call.app, call.caller));
    return nlohmann::ordered_json(desktop_info(call.app));
}

}  // namespace

nlohmann::ordered_json desktop_info(App const& app) {
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["kind"] = "desktop";
    info["isNative"] = true;
    info["isDesktop"] = true;
    info["platform"] = "linux";
    info["arch"] = std::string(architecture());
    info["appName"] = app.context.package.name;
    info["appVersion"] = app.context.package.version.to_string();
    // The window shell is part of this program, so its version is the program's.
    info["shellVersion"] = app.context.configuration.version;
    info["updaterProtocolVersion"] = kUpdaterProtocolVersion;
    return info;
}

void register_desktop_commands(Dispatcher& dispatcher) {
    auto needs_settings = requires_state<DesktopState>({"DesktopState"});
    dispatcher.register_handler("get_autostart", get_autostart, needs_settings);
    dispatcher.register_handler("set_autostart", set_autostart, needs_settings);
    dispatcher.register_handler("desktop_info", desktop_info_command);
}

}  // namespace corbelwick::shell
