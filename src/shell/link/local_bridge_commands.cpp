#include "shell/link/local_bridge_commands.hpp"

namespace corbelwick::shell {
namespace {

using Bridge = std::shared_ptr<local_bridge::LocalBridge const>;

CommandHandler folder_flow(Bridge bridge) {
    return [bridge](CommandCall const& call) -> CommandOutcome {
        return bridge->choose_folder(call.arguments.text("ticket"), call.arguments.text("userId"));
    };
}

}  // namespace

bool register_local_bridge(Dispatcher& dispatcher, Bridge bridge) {
    bool registered = true;
    auto add = [&](std::string_view command, CommandHandler handler) {
        registered = dispatcher.register_handler(command, std::move(handler)) && registered;
    };
    add("local_host_status", [bridge](CommandCall const&) -> CommandOutcome { return bridge->local_host_status(); });
    add("disconnect_local_host",
        [bridge](CommandCall const&) -> CommandOutcome { return bridge->disconnect_local_host(); });
    add("enable_local_host", [bridge](CommandCall const& call) -> CommandOutcome {
        return bridge->enable_local_host(call.arguments.text("ticket"));
    });
    add("authenticate_local_host", [bridge](CommandCall const& call) -> CommandOutcome {
        return bridge->authenticate_local_host(call.arguments.text("ticket"), call.arguments.text("userId"));
    });
    add("choose_local_folder", folder_flow(bridge));
    add("choose_working_directory", folder_flow(bridge));
    return registered;
}

}  // namespace corbelwick::shell
