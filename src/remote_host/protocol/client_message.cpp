#include "remote_host/protocol/client_message.hpp"

#include "common/json.hpp"

namespace corbelwick::remote_host {

std::string heartbeat_message() { return R"({"type":"heartbeat"})"; }

std::string accepted_message(std::string_view id) {
    return "{\"id\":" + write_json_string(id) + ",\"type\":\"accepted\"}";
}

std::string success_message(std::string_view id, std::string_view result_json) {
    constexpr std::string_view kTail = ",\"type\":\"result\"}";
    std::string out = "{\"id\":" + write_json_string(id) + ",\"ok\":true,\"result\":";
    out.reserve(out.size() + result_json.size() + kTail.size());
    out += result_json;
    out += kTail;
    return out;
}

std::string failure_message(std::string_view id, std::string_view error) {
    return "{\"error\":" + write_json_string(error) + ",\"id\":" + write_json_string(id) +
           ",\"ok\":false,\"type\":\"result\"}";
}

}  // namespace corbelwick::remote_host
