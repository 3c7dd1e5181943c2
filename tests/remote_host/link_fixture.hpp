#pragma once
// A local host in a fresh temporary directory, the loopback test service, and a remote
// host wired to both with shortened timings and the test CA as its only root.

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
#include "local_host/actions/action_table.hpp"
#include "local_host/local_host.hpp"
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

// Wraps the real dispatch: counts calls, lets a test hold the first call of chosen
// invocation IDs until it releases them, and records how many gated calls ran at once.
class DispatchProbe {
public:
    void hold(std::string const& id) {
        std::lock_guard lock(mutex_);
        held_.insert(id);
    }
    void release(std::string const& id) {
        std::lock_guard lock(mutex_);
        held_.erase(id);
        changed_.notify_all();
    }
    // True once a held call has reached the dispatch and waits.
    bool waiting(std::string const& id) {
        std::lock_guard lock(mutex_);
        return waiting_.count(id) > 0;
    }
    int max_running_gated() {
        std::lock_guard lock(mutex_);
        return max_running_gated_;
    }
    int calls(std::string const& id) {
        std::lock_guard lock(mutex_);
        return calls_[id];
    }
    int finished(std::string const& id) {
        std::lock_guard lock(mutex_);
        return finished_[id];
    }
    // The deadline the last dispatch of `id` was given.
    std::uint64_t deadline(std::string const& id) {
        std::lock_guard lock(mutex_);
        return deadlines_[id];
    }
    // Replaces the answer of an action (the local host is not called for it).
    void answer(std::string action, std::function<local_host::HostResult<json>()> answer) {
        std::lock_guard lock(mutex_);
        answers_[std::move(action)] = std::move(answer);
    }

    Dispatch dispatch() {
        return [this](local_host::LocalHost& host, local_host::Invocation const& call) -> local_host::HostResult<json> {
            std::string const& id = call.id;
            std::string const& action = call.action;
            bool gated = local_host::find_action(action).turn == local_host::Turn::queued;
            std::function<local_host::HostResult<json>()> answer;
            {
                std::unique_lock lock(mutex_);
                bool first = ++calls_[std::string(id)] == 1;
                deadlines_[id] = call.deadline_ms;
                if (gated) max_running_gated_ = std::max(max_running_gated_, ++running_gated_);
                if (first) {
                    waiting_.insert(std::string(id));
                    changed_.wait(lock, [&] { return held_.count(std::string(id)) == 0; });
                    waiting_.erase(std::string(id));
                }
                if (auto found = answers_.find(std::string(action)); found != answers_.end()) answer = found->second;
            }
            auto result = answer ? answer()
                                 : host.dispatch(call);
            std::lock_guard lock(mutex_);
            if (gated) --running_gated_;
            ++finished_[std::string(id)];
            return result;
        };
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    std::set<std::string> waiting_;
    std::map<std::string, int> calls_;
    std::map<std::string, std::uint64_t> deadlines_;
    std::map<std::string, int> finished_;
    std::map<std::string, std::function<local_host::HostResult<json>()>> answers_;
    int running_gated_ = 0;
    int max_running_gated_ = 0;
};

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
        credentials_ = Credentials{"device-1", "user-1", "token-abc", service_.base_url()};
    }

    void make_remote(LinkTimings timings = fast_timings()) {
        LinkOptions options;
        options.timings = timings;
        options.trust_roots_pem = service_.ca_pem();
        options.dispatch = probe_.dispatch();
        auto created = RemoteHost::create(local_, runtime_, "tamarox.corbelwick", std::move(options));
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

    TempDir dir_;
    test::TestService service_;
    std::shared_ptr<local_host::LocalHost> local_;
    DispatchProbe probe_;
    Credentials credentials_;
    // Outlives the remote host; its flows still queued end with it.
    runtime::Runtime runtime_;
    std::shared_ptr<RemoteHost> remote_;
};

}  // namespace corbelwick::remote_host::testing
