#include "shell/core/event_commands.hpp"

#include "common/json.hpp"
#include "shell/core/arguments.hpp"

#include <optional>

namespace corbelwick::shell {

namespace {

nlohmann::json const* member(nlohmann::json const& arguments, char const* key) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> read_id(nlohmann::json const* value) {
    if (!value) return std::nullopt;
    return json_to_u64(*value);
}

}  // namespace

bool is_event_command(std::string_view command) {
    return command == kListenCommand || command == kUnlistenCommand;
}

void run_event_command(platform::EventListenerTable& table, std::string const& window_label,
                       std::string_view command, nlohmann::json const& arguments, bool raw_body,
                       Responder const& responder) {
    auto fail = [&](char const* key, std::string const& reason) {
        responder.reject(invalid_args_text(command, key, reason));
    };
    if (raw_body) return fail("event", "the call carries a raw body instead of JSON arguments");
    auto const* event = member(arguments, "event");
    if (!event) return fail("event", "missing required key event");
    if (!event->is_string() || !platform::EventListenerTable::is_valid_event_name(event->get<std::string>()))
        return fail("event", "expected an event name of letters, digits, \"-\", \"/\", \":\" and \"_\"");
    auto name = event->get<std::string>();

    if (command == kListenCommand) {
        auto const* target = member(arguments, "target");
        if (!target) return fail("target", "missing required key target");
        auto const* kind = member(*target, "kind");
        if (!kind || *kind != "Any") return fail("target", "expected {\"kind\": \"Any\"}");
        auto handler = read_id(member(arguments, "handler"));
        if (!handler) return fail("handler", "expected a callback id (a non-negative integer)");
        responder.resolve(table.listen(window_label, name, *handler));
        return;
    }
    auto event_id = read_id(member(arguments, "eventId"));
    if (!event_id) return fail("eventId", "expected an event id (a non-negative integer)");
    table.unlisten(window_label, name, *event_id);
    responder.resolve(nullptr);
}

}  // namespace corbelwick::shell
