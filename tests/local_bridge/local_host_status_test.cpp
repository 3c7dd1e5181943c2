// The status record the page polls: every member always written, in the promised order,
// with the link's texts as null while absent and its user ID never shown.

#include "common/json.hpp"
#include "shell/link/local_host_status.hpp"

#include <gtest/gtest.h>

namespace corbelwick::local_bridge {
namespace {

using remote_host::RemoteStatus;

struct StatusCase {
    char const* name;
    RemoteStatus remote;
    bool storage_initialized;
    char const* json;
};

TEST(LocalHostStatus, WritesEveryMemberInOrder) {
    StatusCase const cases[] = {
        {"fresh, no local host", RemoteStatus{}, false,
         R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":false,)"
         R"("authenticatedDispatchAvailable":false,"deviceId":null,"connected":false,"connectionError":null})"},
        {"connected", RemoteStatus{"device-1", "user-1", true, std::nullopt}, true,
         R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
         R"("authenticatedDispatchAvailable":true,"deviceId":"device-1","connected":true,"connectionError":null})"},
        {"ended with an error", RemoteStatus{"device-1", "user-1", false, "Heartbeat timed out"}, true,
         R"({"protocolVersion":2,"platformSupported":true,"storageInitialized":true,)"
         R"("authenticatedDispatchAvailable":false,"deviceId":"device-1","connected":false,)"
         R"("connectionError":"Heartbeat timed out"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_compact_json(to_json(LocalHostStatus::of(c.remote, c.storage_initialized))), c.json);
    }
}

}  // namespace
}  // namespace corbelwick::local_bridge
