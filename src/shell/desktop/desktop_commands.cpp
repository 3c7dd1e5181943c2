#include "shell/desktop/desktop_commands.hpp"

#include "shell/core/dispatcher.hpp"
#include "shell/settings/settings.hpp"

namespace corbelwick::shell {

namespace {

AutostartStatus autostart_status(bool requested, std::string_view reason) {
    AutostartStatus status;
    status.requested = requested;
    status.reason = std::string(reason);
    return status;
}

std::shared_ptr<DesktopState> desktop_state(CommandCall const& call) {
    return call.app.state.find<DesktopState>();
}

CommandOutcome get_autostart(CommandCall const& call) {
    auto requested = desktop_state(call)->settings().autostart_requested;
    return to_json(autostart_status(requested, kAutostartUnsupportedReason));
}

CommandOutcome set_autostart(CommandCall const& call) {
    auto input = set_autostart_input_from_json(call.arguments.value("input"));
    auto state = desktop_state(call);
    auto copy = state->update([&](DesktopSettings& settings) { settings.autostart_requested = input.enabled; });
    TRY(write_settings(state->path(), copy));
    return to_json(autostart_status(input.enabled, kAutostartSavedReason));
}

CommandOutcome desktop_info_command(CommandCall const& call) {
    return to_json(desktop_info(call.app));
}

}  // namespace

void register_desktop_commands(Dispatcher& dispatcher) {
    auto needs_settings = requires_state<DesktopState>({"DesktopState"});
    dispatcher.register_handler("get_autostart", get_autostart, needs_settings);
    dispatcher.register_handler("set_autostart", set_autostart, needs_settings);
    dispatcher.register_handler("desktop_info", desktop_info_command);
}

}  // namespace corbelwick::shell
