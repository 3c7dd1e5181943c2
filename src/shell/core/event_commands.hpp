#pragma once
// The shell's own page commands: the page bridge's event listen and unlisten. The core
// permission sets grant nothing else, so a page can receive events but never emit them
// to other windows.

#include "platform/event_listeners.hpp"
#include "shell/core/responder.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corbelwick::shell {

inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

bool is_event_command(std::string_view command);

// "plugin:event|listen": {"event": name, "target": {"kind": "Any"}, "handler": callback
// id} -> the event id. "plugin:event|unlisten": {"event": name, "eventId": id} -> null
// (also when the listener is gone already). Listeners belong to the calling window.
void run_event_command(platform::EventListenerTable& table, std::string const& window_label,
                       std::string_view command, nlohmann::json const& arguments, bool raw_body,
                       Responder const& responder);

}  // namespace corbelwick::shell
