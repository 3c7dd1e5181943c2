#pragma once
// The service's side of a local device for the end-to-end road: the claim and
// native-session routes of the API, and the device socket from the service's end
// (confirming the device, sending calls, reading their answers by invocation ID).

#include "support/test_service.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corbelwick::test {

inline constexpr char kClaimRoute[] = "/v1/local-devices/claim";
inline constexpr char kNativeSessionRoute[] = "/v1/local-devices/native-session";
inline constexpr char kDeviceSocketRoute[] = "/v1/local-devices/socket";

// What the service answers a claim with; fresh per test, so that runs sharing one
// Secret Service never read each other's items.
struct DeviceIdentity {
    std::string device_id;
    std::string user_id;
    std::string token;

    static DeviceIdentity fresh();
};

// One device socket as the service holds it. Messages of several calls may interleave,
// so answers are looked up by invocation ID among everything received so far.
class DeviceLink {
public:
    explicit DeviceLink(std::shared_ptr<ServerSocket> socket, std::string user_id);

    // Sends a call of `action` for conversation `thread` with a deadline two minutes ahead.
    void send_call(std::string const& id, std::string const& thread, std::string const& action,
                   nlohmann::json payload);
    // The next "accepted" or "result" message for `id` not yet taken by an earlier
    // wait; the string "<no message>" when none came in time.
    nlohmann::json accepted(std::string const& id);
    nlohmann::json result(std::string const& id);
    // send_call, then the result, after checking that "accepted" came first.
    nlohmann::json invoke(std::string const& id, std::string const& thread, std::string const& action,
                          nlohmann::json payload);
    // The result's value for a call that must succeed; adds a test failure and answers
    // null otherwise.
    nlohmann::json succeed(std::string const& id, std::string const& thread, std::string const& action,
                           nlohmann::json payload);

    ServerSocket& socket() { return *socket_; }

private:
    nlohmann::json wait_for(std::string const& id, std::string const& type);

    std::shared_ptr<ServerSocket> socket_;
    std::string user_id_;
    std::vector<nlohmann::json> received_;
};

class DeviceService {
public:
    // Routes the claim (201 with the identity) and the native session (200) on `service`.
    DeviceService(TestService& service, DeviceIdentity identity);

    DeviceIdentity const& identity() const { return identity_; }
    // Requests that reached a route so far.
    std::vector<CapturedRequest> requests_to(std::string const& path) const;

    // Waits for the program's next device socket and confirms the device on it ("connected").
    // Null (with a test failure) when none opened in time.
    std::unique_ptr<DeviceLink> accept();

private:
    TestService& service_;
    DeviceIdentity identity_;
};

}  // namespace corbelwick::test
