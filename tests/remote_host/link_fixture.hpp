#pragma once
// A local host in a fresh temporary directory (behind the probe), the loopback test
// service, and a remote host wired to both with shortened timings and the test CA as its
// only root.

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/local_host.hpp"
#include "local_host_probe.hpp"
#include "remote_host/remote_host.hpp"
#include "runtime/runtime.hpp"
#include "support/test_service.hpp"

namespace corbelwick::remote_host::testing {

using namespace std::chrono_literals;
using nlohmann::json;

using test_support::wait_until;

inline std::uint64_t now_millis() {
    return static_cast<std::uint64_t>(unix_millis(std::chrono::system_clock::now()));
}

using TempDir = test_support::TempDir;

inline LinkTimings fast_timings() {
    LinkTimings timings;
    timings.heartbeat_interval = 50ms;
    // Long enough that a loaded machine never expires a session a test keeps quiet;
    // the tests of expiry shorten it.
    timings.lease_expiry = 30s;
    timings.reconnect_delay = 50ms;
    timings.open_timeout = 20s;
    timings.close_timeout = 500ms;
    timings.write_timeout = 20s;
    return timings;
}

class LinkTest : public ::testing::Test {
protected:
    explicit LinkTest(test::TestServiceOptions service_options = {}) : service_(service_options) {
        auto opened = local_host::LocalHost::open(dir_.path() / "data");
        EXPECT_TRUE(opened.has_value());
        if (opened) local_ = *opened;
        probe_ = std::make_shared<LocalHostProbe>(local_);
        credentials_ = Credentials{"device-1", "user-1", "token-abc", service_.base_url()};
    }

    void make_remote(LinkTimings timings = fast_timings()) {
        LinkOptions options;
        options.timings = timings;
        options.trust_roots_pem = service_.ca_pem();
        auto created = RemoteHost::create(probe_, runtime_, "tamarox.corbelwick", std::move(options));
        ASSERT_TRUE(created.has_value()) << created.error().message;
        remote_ = *created;
    }

    // Starts the link and confirms the socket from the service's side.
    std::shared_ptr<test::ServerSocket> connect() {
        if (!remote_) make_remote();
        remote_->start(credentials_);
        return confirm(service_.next_socket());
    }
    std::shared_ptr<test::ServerSocket> confirm(std::shared_ptr<test::ServerSocket> socket) {
        EXPECT_TRUE(socket);
        if (!socket) return socket;
        socket->send_json({{"type", "connected"}, {"deviceId", "device-1"}, {"userId", "user-1"}});
        EXPECT_TRUE(wait_until([&] { return remote_->status().connected; }));
        return socket;
    }

    static json call(std::string const& id, std::string const& action, json payload = json::object(),
                     std::uint64_t deadline = now_millis() + 60000) {
        return {{"type", "call"},   {"userId", "user-1"},   {"id", id},
                {"threadId", "thread-1"}, {"action", action}, {"deadline", deadline}, {"payload", payload}};
    }

    // True when no admission lease is alive.
    bool host_idle() {
        auto maintenance = local_->admission().drain();
        return maintenance.has_value() && maintenance->idle();
    }
    bool journaled(std::string const& id) { return testing::journaled(*local_, id); }

    TempDir dir_;
    test::TestService service_;
    std::shared_ptr<local_host::LocalHost> local_;
    // Stands in for the local host before the remote host; local_ does the work behind it.
    std::shared_ptr<LocalHostProbe> probe_;
    Credentials credentials_;
    // Outlives the remote host; its flows still queued end with it.
    runtime::Runtime runtime_;
    std::shared_ptr<RemoteHost> remote_;
};

}  // namespace corbelwick::remote_host::testing
