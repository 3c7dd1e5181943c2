#pragma once
// A local host in a fresh temporary directory, the loopback test service, a remote host
// whose link trusts the test CA, an in-memory key store, and enrolment services pointed
// at the service with short time-outs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "local_host/local_host.hpp"
#include "platform/keystore/memory_key_store.hpp"
#include "remote_host/enrolment/enrolment.hpp"
#include "remote_host/remote_host.hpp"
#include "runtime/runtime.hpp"
#include "support/test_service.hpp"

namespace corbelwick::remote_host::testing {

using namespace std::chrono_literals;
using nlohmann::json;

inline constexpr char const* kClaimPath = "/v1/local-devices/claim";
inline constexpr char const* kSessionPath = "/v1/local-devices/native-session";

using test_support::wait_until;

inline test::HttpReply answer(unsigned status, std::string body, std::string content_type = "application/json") {
    test::HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

class EnrolmentTest : public ::testing::Test {
protected:
    EnrolmentTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cw-enrol-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        auto opened = local_host::LocalHost::open(dir_ / "data");
        EXPECT_TRUE(opened.has_value());
        if (opened) local_ = *opened;

        LinkOptions options;
        options.timings.heartbeat_interval = 50ms;
        options.timings.reconnect_delay = 50ms;
        options.timings.open_timeout = 3s;
        options.timings.close_timeout = 500ms;
        options.trust_roots_pem = service_.ca_pem();
        auto created = RemoteHost::create(local_, runtime_, "tamarox.corbelwick", std::move(options));
        EXPECT_TRUE(created.has_value());
        if (created) remote_ = *created;

        set_environment({{"CORBELWICK_API_BASE_URL", service_.base_url()}});
        services_.key_store = keys_;
        services_.builtin_api_base = "https://api.corbelwick.invalid";
        services_.http.timeout = test_support::kWait;
        services_.http.trust_roots_pem = service_.ca_pem();
        services_.computer_name = [] { return Result<std::string>(std::string("Test Computer")); };
    }
    ~EnrolmentTest() override {
        remote_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The API base override and the (empty) proxy variables the client sees.
    void set_environment(std::map<std::string, std::string, std::less<>> variables) {
        services_.environment = fixed_environment(variables);
        services_.http.environment = fixed_environment({});
    }

    Credentials credentials(std::string user = "user-1") const {
        return Credentials{"device-1", std::move(user), "token-1", service_.base_url()};
    }
    void save(std::string account, Credentials const& saved) { keys_->put(std::move(account), write_credentials(saved)); }

    void claim_answers(unsigned status, json body) { service_.reply("POST", kClaimPath, answer(status, body.dump())); }
    void session_answers(unsigned status, json body) {
        service_.reply("POST", kSessionPath, answer(status, body.dump()));
    }
    std::size_t requests_to(std::string const& path) const {
        std::size_t count = 0;
        for (auto const& request : service_.requests())
            if (request.path == path) ++count;
        return count;
    }
    test::CapturedRequest last_request_to(std::string const& path) const {
        test::CapturedRequest last;
        for (auto const& request : service_.requests())
            if (request.path == path) last = request;
        return last;
    }

    std::filesystem::path dir_;
    test::TestService service_;
    std::shared_ptr<local_host::LocalHost> local_;
    // Outlives the remote host; its flows still queued end with it.
    runtime::Runtime runtime_;
    std::shared_ptr<RemoteHost> remote_;
    std::shared_ptr<platform::MemoryKeyStore> keys_ = std::make_shared<platform::MemoryKeyStore>();
    EnrolmentServices services_;
};

}  // namespace corbelwick::remote_host::testing
