#include "remote_host/protocol/client_message.hpp"

#include "common/json.hpp"

namespace corbelwick::remote_host {

std::string heartbeat_message() { return R"({"type":"heartbeat"})"; }

std::string accepted_message(std::string_view id) {
    return "{\"id\":" + write_json_string(id) + ",\"type\":\"accepted\"}";
}

std::string success_message(std::string_view id, nlohmann::json const& result) {
    return "{\"id\":" + write_json_string(id) + ",\"ok\":true,\"result\":" + write_canonical_json(result) +
           ",\"type\":\"result\"}";
}

std::string failure_message(std::string_view id, std::string_view error) {
    return "{\"error\":" + write_json_string(error) + ",\"id\":" + write_json_string(id) +
           ",\"ok\":false,\"type\":\"result\"}";
}

}  // namespace corbelwick::remote_host
