// The whole road of the real program, each step checked from the outside: the page in
// the main window drives the bridge, the service claims the device and sends
// invocations over the device socket, commands fetch through the egress proxy, and a
// program killed mid-command comes back without running anything twice.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "public_upstream.hpp"
#include "process_table.hpp"

#include "common/base64.hpp"
#include "common/uuid.hpp"
#include "platform/keystore/secret_service_key_store.hpp"
#include "support/read_file.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

constexpr char kKeychainService[] = "tamarox.corbelwick";
constexpr char kTicket[] = "ticket-road";
constexpr char kThread[] = "thread-road";
constexpr char kUpstreamBody[] = "hello from the public upstream\n";

void spill(std::filesystem::path const& path, std::string const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string random_bytes(std::size_t count) {
    std::mt19937_64 generator(std::random_device{}());
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

json status_answer(json device_id, bool connected) {
    return {{"ok",
             {{"protocolVersion", 2},
              {"platformSupported", true},
              {"storageInitialized", true},
              {"authenticatedDispatchAvailable", connected},
              {"deviceId", std::move(device_id)},
              {"connected", connected},
              {"connectionError", nullptr}}}};
}

class Road : public ::testing::Test {
protected:
    Road() : driver_(session_), device_(session_.service(), DeviceIdentity::fresh()) {}

    void TearDown() override {
        if (HasFailure()) {
            std::string requests = "requests:";
            for (auto const& request : session_.service().requests())
                if (request.path != "/e2e/command")
                    requests += "\n  " + request.method + " " + request.path + " " + request.body.substr(0, 300);
            ADD_FAILURE() << requests;
            for (std::size_t i = 0; i < runs_.size(); ++i)
                ADD_FAILURE() << "program run " << i + 1 << " stderr:\n" << runs_[i]->standard_error();
        }
        for (auto& run : runs_) run->stop();
    }

    ProgramRun& program() { return *runs_.back(); }

    // Step 1: the program starts, its main window loads the page and the page's
    // `local_host_status` answers.
    void start() {
        auto environment = session_.environment();
        environment["CORBELWICK_API_BASE_URL"] = session_.web_origin();
        runs_.push_back(std::make_unique<ProgramRun>(std::vector<std::string>{CORBELWICK_PROGRAM}, environment,
                                                     session_.home(), "road-" + std::to_string(runs_.size() + 1)));
        // A restarted program too shows no device until the page authenticates.
        ASSERT_EQ(driver_.call("local_host_status"), status_answer(nullptr, false));
    }

    // Waits until the page sees the link connected for the device.
    void expect_connected() {
        json status;
        EXPECT_TRUE(wait_until([&] {
            status = driver_.call("local_host_status");
            return status == status_answer(device_.identity().device_id, true);
        })) << status.dump();
    }

    // Step 2: the page enables the local host; the program claims the device with the
    // ticket, stores the credentials in the Secret Service and opens the device socket.
    void enable() {
        auto const& identity = device_.identity();
        ASSERT_EQ(driver_.call("enable_local_host", {{"ticket", kTicket}}),
                  json({{"ok",
                         {{"deviceId", identity.device_id},
                          {"userId", identity.user_id},
                          {"connected", false},
                          {"error", nullptr}}}}));
        link_ = device_.accept();
        ASSERT_TRUE(link_);
        expect_connected();
    }

    // workspace.ensure for the road's conversation; its id and the folder on disk.
    std::pair<std::string, std::filesystem::path> ensure_workspace(std::string const& id) {
        auto workspace = link_->succeed(id, kThread, "workspace.ensure", json::object());
        if (!workspace.is_object()) return {};
        EXPECT_EQ(workspace["threadId"], kThread);
        return {workspace.value("id", ""), workspace.value("path", "")};
    }

    DesktopSession session_;
    PageDriver driver_;
    DeviceService device_;
    std::vector<std::unique_ptr<ProgramRun>> runs_;
    std::unique_ptr<DeviceLink> link_;
};

TEST_F(Road, StartLoadsThePageAndTheStatusAnswers) {
    start();
    EXPECT_TRUE(program().running());
    // Nothing was claimed or opened: the link starts only when the page asks for it.
    EXPECT_TRUE(device_.requests_to(kClaimRoute).empty());
    EXPECT_EQ(session_.service().sockets_opened(), 0u);
}

TEST_F(Road, EnableClaimsTheDeviceStoresItsCredentialsAndConnects) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enable());
    auto const& identity = device_.identity();

    auto claims = device_.requests_to(kClaimRoute);
    ASSERT_EQ(claims.size(), 1u);
    auto claim = json::parse(claims[0].body, nullptr, false);
    EXPECT_EQ(claim["ticket"], kTicket);
    EXPECT_TRUE(claim["name"].is_string() && !claim["name"].get<std::string>().empty()) << claims[0].body;

    platform::SecretServiceKeyStore key_store(kKeychainService);
    auto stored = key_store.read("local-device:" + identity.user_id);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    ASSERT_TRUE(stored->has_value()) << "no credentials in the Secret Service";
    EXPECT_EQ(json::parse(**stored, nullptr, false), json({{"id", identity.device_id},
                                                           {"user_id", identity.user_id},
                                                           {"token", identity.token},
                                                           {"api_base", session_.web_origin()}}));

    auto const& opening = link_->socket().request();
    EXPECT_EQ(opening.path, kDeviceSocketRoute);
    EXPECT_EQ(opening.header("authorization"), "Bearer " + identity.token);
    // The first heartbeat goes out at once, the next one a period later.
    EXPECT_TRUE(wait_until([&] { return link_->socket().heartbeats() >= 2; })) << link_->socket().heartbeats();
}

TEST_F(Road, InvocationsRunAndARepeatGetsTheStoredResult) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enable());
    auto [workspace, folder] = ensure_workspace("ensure-1");
    ASSERT_FALSE(workspace.empty());
    // A private workspace: its own folder in the program's data, beside its owner marker.
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(folder.parent_path().parent_path(), session_.home() / "data" / "tamarox.corbelwick" / "task-workspaces");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.parent_path() / "owner.json")) << folder;

    std::string const notes = "road notes\nthe second line\n";
    json const write = {{"workspaceId", workspace}, {"path", "notes.txt"}, {"content", base64_encode(notes)}};
    auto written = link_->succeed("write-1", kThread, "file.write", write);
    EXPECT_EQ(written["bytes"], notes.size()) << written.dump();
    EXPECT_EQ(test_support::read_file(folder / "notes.txt"), notes);

    auto read = link_->succeed("read-1", kThread, "file.read", {{"workspaceId", workspace}, {"path", "notes.txt"}});
    EXPECT_EQ(read, json({{"content", base64_encode(notes)}}));

    auto found = link_->succeed("grep-1", kThread, "file.grep",
                                {{"workspaceId", workspace},
                                 {"path", "."},
                                 {"pattern", "sec.nd"},
                                 {"paths", {"notes.txt"}}});
    ASSERT_TRUE(found["matches"].is_array()) << found.dump();
    ASSERT_EQ(found["matches"].size(), 1u) << found.dump();
    EXPECT_EQ(found["matches"][0]["line"], 2);
    EXPECT_EQ(found["matches"][0]["path"], "notes.txt");

    // A few MiB in 512 KiB chunks, put in the workspace from outside.
    std::string const blob = random_bytes(3 * 1024 * 1024 + 12345);
    spill(folder / "blob.bin", blob);
    json const scope = {{"workspaceId", workspace}, {"path", "blob.bin"}};
    auto begun = link_->succeed("begin-1", kThread, "file.binary.begin", scope);
    ASSERT_TRUE(begun["transferId"].is_string()) << begun.dump();
    EXPECT_EQ(begun["sizeBytes"], blob.size());
    std::string received;
    for (int chunk = 0; received.size() < blob.size() && chunk < 32; ++chunk) {
        auto payload = scope;
        payload["transferId"] = begun["transferId"];
        payload["offset"] = received.size();
        auto piece = link_->succeed("chunk-" + std::to_string(chunk), kThread, "file.binary.chunk", payload);
        auto bytes = base64_decode(piece.value("content", ""));
        ASSERT_TRUE(bytes.has_value()) << piece.dump().substr(0, 200);
        ASSERT_FALSE(bytes->empty());
        received += *bytes;
        EXPECT_EQ(piece["done"], received.size() == blob.size());
    }
    EXPECT_TRUE(received == blob) << "received " << received.size() << " of " << blob.size() << " bytes";
    auto close = scope;
    close["transferId"] = begun["transferId"];
    EXPECT_EQ(link_->succeed("close-1", kThread, "file.binary.close", close), json({{"closed", true}}));

    // The same invocation again: the stored result, and the file removed since stays
    // away, so the write did not run a second time.
    std::filesystem::remove(folder / "notes.txt");
    EXPECT_EQ(link_->invoke("write-1", kThread, "file.write", write),
              json({{"id", "write-1"}, {"ok", true}, {"result", written}, {"type", "result"}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "notes.txt"));
}

TEST_F(Road, CommandsReachThePublicUpstreamOnlyThroughTheProxy) {
    auto address = public_address();
    if (address.empty() || private_address().empty())
        GTEST_SKIP() << "needs the network namespace of scripts/with-test-services (run it as root), "
                        "which gives the upstream a public-looking and a private address";
    PublicUpstream upstream(kUpstreamBody);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enable());
    auto [workspace, folder] = ensure_workspace("ensure-1");
    ASSERT_FALSE(workspace.empty());

    json const fetch_public = {{"workspaceId", workspace},
                               {"command", "curl -sS --max-time 20 http://" + address + "/public"}};
    auto fetched = link_->succeed("fetch-public", kThread, "command.execute", fetch_public);
    EXPECT_EQ(fetched, json({{"output", kUpstreamBody}, {"exitCode", 0}, {"truncated", false}, {"cancelled", false}}));

    // The same upstream on a private and on the loopback address: the proxy answers 403
    // itself.
    for (auto const& refused_address : {private_address(), std::string("127.0.0.1")}) {
        SCOPED_TRACE(refused_address);
        json const fetch_refused = {{"workspaceId", workspace},
                                    {"command", "curl -sS -o /dev/null -w '%{http_code}' --max-time 20 http://" +
                                                    refused_address + "/refused"}};
        auto refused = link_->succeed("fetch-" + refused_address, kThread, "command.execute", fetch_refused);
        EXPECT_EQ(refused["output"], "403") << refused.dump();
    }

    // A repeat of the finished fetch is answered from the journal: the upstream sees
    // one request in all.
    EXPECT_EQ(link_->invoke("fetch-public", kThread, "command.execute", fetch_public),
              json({{"id", "fetch-public"}, {"ok", true}, {"result", fetched}, {"type", "result"}}));
    EXPECT_EQ(upstream.request_lines(), std::vector<std::string>{"GET /public HTTP/1.1"});
}

TEST_F(Road, AKilledProgramLeavesNoCommandAndTheRepeatIsUnknown) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(enable());
    auto [workspace, folder] = ensure_workspace("ensure-1");
    ASSERT_FALSE(workspace.empty());

    // The marker names the command's processes among all of the machine's.
    std::string const marker = "road-" + new_uuid_v4();
    json const long_command = {{"workspaceId", workspace},
                               {"command", "echo run >> runs.txt; sleep 600; : " + marker},
                               {"timeoutMs", 120000}};
    link_->send_call("long-1", kThread, "command.execute", long_command);
    EXPECT_EQ(link_->accepted("long-1"), json({{"id", "long-1"}, {"type", "accepted"}}));
    std::optional<pid_t> group;
    ASSERT_TRUE(wait_until([&] {
        group = command_group(marker);
        return group && test_support::read_file(folder / "runs.txt") == "run\n";
    })) << "the command did not start";
    ASSERT_NE(*group, ::getpgrp()) << "the command shares the test's process group";

    ::kill(program().pid(), SIGKILL);
    EXPECT_EQ(program().wait_exit(kWait), 128 + SIGKILL);
    EXPECT_TRUE(wait_until([&] { return living_in_group(*group) == 0 && living_with(marker) == 0; }))
        << living_in_group(*group) << " processes left in the command's group, " << living_with(marker)
        << " naming the command";

    // Started again, the page authenticates: the stored credentials open the socket.
    driver_.program_ended();
    ASSERT_NO_FATAL_FAILURE(start());
    auto const& identity = device_.identity();
    EXPECT_EQ(driver_.call("authenticate_local_host", {{"ticket", "ticket-again"}, {"userId", identity.user_id}}),
              json({{"ok", {{"session", "road"}}}}));
    link_ = device_.accept();
    ASSERT_TRUE(link_);
    EXPECT_EQ(link_->socket().request().header("authorization"), "Bearer " + identity.token);
    EXPECT_EQ(device_.requests_to(kClaimRoute).size(), 1u) << "a second claim";
    auto sessions = device_.requests_to(kNativeSessionRoute);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].header("authorization"), "Bearer " + identity.token);
    expect_connected();

    auto repeat = link_->invoke("long-1", kThread, "command.execute", long_command);
    EXPECT_EQ(repeat.value("ok", true), false) << repeat.dump();
    EXPECT_EQ(repeat.value("error", "").rfind("OUTCOME_UNKNOWN", 0), 0u) << repeat.dump();
    EXPECT_EQ(test_support::read_file(folder / "runs.txt"), "run\n");
    EXPECT_EQ(living_with(marker), 0);
}

}  // namespace
}  // namespace corbelwick::test
