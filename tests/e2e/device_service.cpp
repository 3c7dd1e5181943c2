#include "device_service.hpp"

#include "common/clock.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>

namespace corbelwick::test {

using nlohmann::json;

namespace {

HttpReply json_reply(unsigned status, json const& body) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

}  // namespace

DeviceIdentity DeviceIdentity::fresh() {
    auto tag = new_uuid_v4();
    return {"device-" + tag, "user-" + tag, "token-" + tag};
}

DeviceLink::DeviceLink(std::shared_ptr<ServerSocket> socket, std::string user_id)
    : socket_(std::move(socket)), user_id_(std::move(user_id)) {}

void DeviceLink::send_call(std::string const& id, std::string const& thread, std::string const& action,
                           json payload) {
    auto deadline = unix_millis(std::chrono::system_clock::now() + std::chrono::minutes(2));
    socket_->send_json({{"type", "call"},
                        {"userId", user_id_},
                        {"id", id},
                        {"threadId", thread},
                        {"action", action},
                        {"deadline", static_cast<std::uint64_t>(deadline)},
                        {"payload", std::move(payload)}});
}

json DeviceLink::wait_for(std::string const& id, std::string const& type) {
    auto matches = [&](json const& message) {
        return message.is_object() && message.value("id", "") == id && message.value("type", "") == type;
    };
    for (;;) {
        // Each message answers one wait: a repeated invocation ID waits for new ones.
        for (auto message = received_.begin(); message != received_.end(); ++message) {
            if (!matches(*message)) continue;
            json found = std::move(*message);
            received_.erase(message);
            return found;
        }
        auto next = socket_->next_message();
        if (!next) return "<no message>";
        received_.push_back(std::move(*next));
    }
}

json DeviceLink::accepted(std::string const& id) { return wait_for(id, "accepted"); }
json DeviceLink::result(std::string const& id) { return wait_for(id, "result"); }

json DeviceLink::invoke(std::string const& id, std::string const& thread, std::string const& action, json payload) {
    send_call(id, thread, action, std::move(payload));
    EXPECT_EQ(accepted(id), json({{"id", id}, {"type", "accepted"}}));
    return result(id);
}

json DeviceLink::succeed(std::string const& id, std::string const& thread, std::string const& action,
                         json payload) {
    auto answer = invoke(id, thread, action, std::move(payload));
    if (!answer.is_object() || answer.value("ok", false) != true || !answer.contains("result")) {
        ADD_FAILURE() << action << " (" << id << ") did not succeed: " << answer.dump();
        return nullptr;
    }
    return answer["result"];
}

DeviceService::DeviceService(TestService& service, DeviceIdentity identity)
    : service_(service), identity_(std::move(identity)) {
    service_.reply("POST", kClaimRoute,
                   json_reply(201, {{"id", identity_.device_id},
                                    {"userId", identity_.user_id},
                                    {"token", identity_.token}}));
    service_.reply("POST", kNativeSessionRoute, json_reply(200, {{"session", "road"}}));
}

std::vector<CapturedRequest> DeviceService::requests_to(std::string const& path) const {
    std::vector<CapturedRequest> found;
    for (auto& request : service_.requests())
        if (request.path == path) found.push_back(std::move(request));
    return found;
}

std::unique_ptr<DeviceLink> DeviceService::accept() {
    auto socket = service_.next_socket();
    if (!socket) {
        ADD_FAILURE() << "the program opened no device socket";
        return nullptr;
    }
    socket->send_json({{"type", "connected"}, {"deviceId", identity_.device_id}, {"userId", identity_.user_id}});
    return std::make_unique<DeviceLink>(std::move(socket), identity_.user_id);
}

}  // namespace corbelwick::test
