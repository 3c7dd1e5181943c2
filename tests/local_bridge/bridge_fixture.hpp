#pragma once
// The local bridge over a real local host, the loopback test service and an in-memory
// key store (the enrolment fixture), with the remote host and local host registered as
// the setup routine registers them, a scripted folder picker and a folder to choose.

#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "local_host/local_host.hpp"
#include "local_host/store/sqlite.hpp"
#include "shell/state/state_registry.hpp"
#include "shell/link/local_bridge.hpp"
#include "remote_host_enrolment/enrolment_fixture.hpp"
#include "scripted_picker.hpp"

namespace corbelwick::local_bridge::testing {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using remote_host::testing::answer;
using remote_host::testing::kClaimPath;
using remote_host::testing::kSessionPath;

inline constexpr char const* kRegisterPath = "/v1/local-devices/folders/register";
inline constexpr char const* kAccessDenied =
    "DESKTOP_ACCESS_DENIED: Use the configured CorbelWick page in the main PC window.";

// A directory grant as the state database holds it.
struct Grant {
    std::string owner;
    std::string path;
    bool operator==(Grant const&) const = default;
};

// The answer's JSON text, or its error text after "error ".
inline std::string outcome(Answer const& answer) {
    return answer ? answer->dump() : "error " + answer.error().message;
}

class BridgeTest : public remote_host::testing::EnrolmentTest {
protected:
    BridgeTest() {
        state_.manage(local_);
        state_.manage(remote_);
        services_.folder_registration_timeout = test_support::kWait;
        folder_ = dir_ / "chosen";
        std::filesystem::create_directories(folder_);
    }

    // A bridge with the services as the test has set them up so far.
    LocalBridge bridge() const { return LocalBridge(state_, services_, picker_); }

    // Saved credentials of user-1 (device-1) and a native session the service accepts.
    void signed_in() {
        save("local-device:user-1", credentials());
        session_answers(200, {{"session", "ok"}});
    }
    void registration_answers(unsigned status, json body) {
        service_.reply("POST", kRegisterPath, answer(status, body.dump()));
    }

    // The folder flow on its own thread, for tests that act while its dialog is open.
    // Going out of scope releases held dialogs first, so a failed test ends instead of
    // waiting for ever.
    struct Background {
        ScriptedPicker* picker;
        std::future<Answer> flow;
        ~Background() { picker->release(); }
        Answer get() { return flow.get(); }
    };
    Background choose_in_background(std::string user = "user-1") {
        return Background{&picker_, std::async(std::launch::async, [this, user] {
                              return bridge().choose_folder("ticket", user);
                          })};
    }

    std::vector<Grant> grants() const {
        auto db = local_host::sqlite::Database::open((local_->root() / "local-host" / "state.sqlite3").string(),
                                                     SQLITE_OPEN_READONLY);
        EXPECT_TRUE(db.has_value());
        std::vector<Grant> found;
        if (!db) return found;
        auto statement = db->prepare("SELECT owner_id,path FROM directory_grants ORDER BY rowid");
        EXPECT_TRUE(statement.has_value());
        if (!statement) return found;
        while (statement->step().value_or(false))
            found.push_back({statement->text(0).value_or("?"), statement->text(1).value_or("?")});
        return found;
    }

    std::string canonical(std::filesystem::path const& path) const {
        return std::filesystem::canonical(path).string();
    }

    shell::StateRegistry state_;
    mutable ScriptedPicker picker_;
    std::filesystem::path folder_;
};

}  // namespace corbelwick::local_bridge::testing
