#include "remote_host/protocol/server_message.hpp"

#include "common/json.hpp"
#include "remote_host/protocol/session_texts.hpp"

namespace corbelwick::remote_host {
namespace {

Error end(std::string_view text) { return Error(std::string(text)); }

// The member as a string, or nullopt when absent or of another type.
std::optional<std::string> string_member(nlohmann::json const& object, char const* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Result<ServerMessage> read_call(nlohmann::json& object, Credentials const& credentials) {
    auto owner = string_member(object, "userId");
    if (!owner || *owner != credentials.user_id) return end(texts::kCallOwnerMismatch);
    CallMessage call;
    call.owner = std::move(*owner);
    auto id = string_member(object, "id");
    if (!id) return end(texts::kMissingInvocationId);
    call.id = std::move(*id);
    auto thread = string_member(object, "threadId");
    if (!thread) return end(texts::kMissingConversation);
    call.thread = std::move(*thread);
    auto action = string_member(object, "action");
    if (!action) return end(texts::kMissingAction);
    call.action = std::move(*action);
    // Only an integer written without sign, fraction or exponent counts: 2.5, 1e3, -1,
    // -0 and "123" all fail (the reader keeps "-0" as a signed zero, never unsigned).
    auto deadline = object.find("deadline");
    std::optional<std::uint64_t> millis;
    if (deadline != object.end() && deadline->is_number_unsigned()) millis = json_to_u64(*deadline);
    if (!millis) return end(texts::kMissingDeadline);
    call.deadline_ms = *millis;
    auto payload = object.find("payload");
    if (payload != object.end()) call.payload = std::move(*payload);
    return ServerMessage(std::move(call));
}

}  // namespace

Result<ServerMessage> read_server_message(std::string_view text, Credentials const& credentials) {
    // The service's protocol is plain JSON: a repeated key replaces the earlier one, but
    // the nesting depth is capped like everything read from the network.
    auto parsed = parse_json_capped(text);
    if (!parsed) return end(texts::kInvalidServerMessage);
    auto& value = *parsed;
    if (!value.is_object()) return end(texts::kUnsupportedServerMessage);
    auto type = string_member(value, "type");
    if (!type) return end(texts::kUnsupportedServerMessage);

    if (*type == "heartbeat") return ServerMessage(HeartbeatMessage{});
    if (*type == "cancel") return ServerMessage(CancelMessage{string_member(value, "id")});
    if (*type == "connected") {
        auto device = string_member(value, "deviceId");
        auto user = string_member(value, "userId");
        if (!device || !user || *device != credentials.id || *user != credentials.user_id)
            return end(texts::kIdentityMismatch);
        return ServerMessage(ConnectedMessage{});
    }
    if (*type == "call") return read_call(value, credentials);
    return end(texts::kUnsupportedServerMessage);
}

}  // namespace corbelwick::remote_host
