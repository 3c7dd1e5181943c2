// The folder chooser: authenticate, check the link's identity, ask the user, re-check,
// grant, register. A folder is granted and registered only for the account and device
// the user saw when picking it.

#include "bridge_fixture.hpp"

#include <unistd.h>

namespace corbelwick::local_bridge::testing {
namespace {

class FolderFlowTest : public BridgeTest {
protected:
    std::size_t registrations() const { return requests_to(kRegisterPath); }
    Answer choose(std::string user = "user-1") { return bridge().choose_folder("ticket", user); }
};

TEST_F(FolderFlowTest, TheChosenFolderIsGrantedThenRegistered) {
    signed_in();
    registration_answers(201, {{"folder", {{"state", "ready"}}}});
    picker_.script(folder_.string());
    EXPECT_EQ(outcome(choose()), R"({"folder":{"state":"ready"}})");

    EXPECT_EQ(picker_.prompts(), std::vector<std::string>{"Choose a working directory"});
    ASSERT_EQ(grants(), (std::vector<Grant>{{"user-1", canonical(folder_)}}));
    auto request = last_request_to(kRegisterPath);
    EXPECT_EQ(request.header("authorization"), "Bearer token-1");
    auto body = json::parse(request.body);
    EXPECT_EQ(request.body, body.dump());  // compact, keys in byte order
    EXPECT_EQ(body["name"], "chosen");
    EXPECT_EQ(body["path"], canonical(folder_));
    EXPECT_EQ(local_->grants().granted_directory("user-1", body["id"].get<std::string>()).value_or(std::filesystem::path()), canonical(folder_));
    // Authenticated first, with the ticket.
    EXPECT_EQ(json::parse(last_request_to(kSessionPath).body)["ticket"], "ticket");
}

TEST_F(FolderFlowTest, AnAccountThatHadToEnrolNeverSeesTheDialog) {
    claim_answers(201, {{"id", "device-7"}, {"userId", "user-1"}, {"token", "token-7"}});
    picker_.script(folder_.string());
    EXPECT_EQ(outcome(choose()), "error Authenticate the current account before choosing a folder");
    EXPECT_TRUE(picker_.prompts().empty());
    EXPECT_EQ(remote_->status().device_id, "device-7");
    EXPECT_TRUE(grants().empty());
}

TEST_F(FolderFlowTest, AuthenticationErrorsComeBackAsTheyAre) {
    save("local-device:user-1", credentials());
    session_answers(403, json::object());
    EXPECT_EQ(outcome(choose()), "error Native identity rejected: 403 Forbidden");
    EXPECT_TRUE(picker_.prompts().empty());
}

// The identity checks between the authentication and the dialog. Each case changes what
// the key store or the link holds once the authentication has stored its item.
TEST_F(FolderFlowTest, TheLinkMustBelongToThisAccountAndComputer) {
    struct Case {
        std::string name;
        std::function<void()> after_authentication;
        std::function<void()> before;
        std::string error;
    };
    Case const cases[] = {
        {"item unreadable", [&] { keys_->fail_reads("local-device:user-1", "org.freedesktop.DBus.Error.NoReply"); },
         {}, "error org.freedesktop.DBus.Error.NoReply"},
        {"item not credentials", [&] { keys_->put("local-device:user-1", "{}"); }, {},
         "error Invalid device credentials"},
        {"item of another account",
         [&] { keys_->put("local-device:user-1", write_credentials(credentials("user-2"))); }, {},
         "error Invalid device credentials"},
        {"link of another device", {}, [&] { remote_->start({"device-9", "user-1", "token-9", service_.base_url()}); },
         "error Authenticate this computer before choosing a folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        keys_->clear_faults();
        signed_in();
        remote_->disconnect();
        if (c.before) c.before();
        keys_->on_store([&](std::string const&) {
            if (c.after_authentication) c.after_authentication();
        });
        picker_.script(folder_.string());
        EXPECT_EQ(outcome(choose()), c.error);
        keys_->on_store({});
        EXPECT_TRUE(picker_.prompts().empty());
    }
    EXPECT_TRUE(grants().empty());
    EXPECT_EQ(registrations(), 0u);
}

// What the dialog answers, and paths the chooser refuses before the local host sees them.
TEST_F(FolderFlowTest, DialogAnswersThatGrantNothing) {
    struct Case {
        std::string name;
        std::function<void()> script;
        std::string error;
    };
    Case const cases[] = {
        {"cancelled", [] {}, "error Folder selection cancelled or unavailable"},
        {"no dialog", [&] { picker_.script(Error("no display for the folder dialog")); },
         "error no display for the folder dialog"},
        {"task failed", [&] { picker_.script_throw("dialog crashed"); },
         "error Folder selection task failed: dialog crashed"},
        {"not UTF-8", [&] { picker_.script(dir_.string() + "/caf\xe9"); }, "error Invalid folder path"},
        {"relative", [&] { picker_.script(std::string("chosen")); }, "error Invalid folder path"},
        {"empty", [&] { picker_.script(std::string()); }, "error Invalid folder path"},
    };
    signed_in();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        EXPECT_EQ(outcome(choose()), c.error);
    }
    EXPECT_EQ(picker_.prompts().size(), std::size(cases));
    EXPECT_TRUE(grants().empty());
    EXPECT_EQ(registrations(), 0u);
}

// Paths the local host refuses: nothing is recorded and the service hears nothing.
TEST_F(FolderFlowTest, FoldersTheLocalHostRefusesAreNeitherGrantedNorRegistered) {
    auto const outside_utf8 = dir_ / "caf\xe9";
    std::filesystem::create_directories(outside_utf8 / "inner");
    std::filesystem::create_directory_symlink(outside_utf8, dir_ / "plain");
    std::filesystem::create_directory_symlink(folder_, dir_ / "link");
    std::filesystem::create_directories(local_->root() / "inside");
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string error;
    };
    Case const cases[] = {
        {"application data", local_->root() / "inside",
         "error DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {"data directory's parent", dir_, "error DIRECTORY_DENIED: Choose a task directory outside application storage."},
        {"a link to a folder", dir_ / "link", "error WORKSPACE_MISSING"},
        {"missing", dir_ / "gone", "error WORKSPACE_MISSING"},
        {"a file", local_->root() / "local-host" / "state.sqlite3", "error WORKSPACE_MISSING"},
        {"resolves to a name that is not UTF-8", dir_ / "plain" / "inner", "error INVALID_PATH: Non-UTF8 path"},
    };
    signed_in();
    registration_answers(200, json::object());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        picker_.script(c.path.string());
        auto answer = outcome(choose());
        EXPECT_EQ(answer.substr(0, c.error.size()), c.error) << answer;
    }
    EXPECT_TRUE(grants().empty());
    EXPECT_EQ(registrations(), 0u);
}

TEST_F(FolderFlowTest, TheChosenPathIsTakenExactlyAsTheFileSystemSpellsIt) {
    // Names may begin or end in blanks; trimming would grant another folder.
    auto const blank = dir_ / " spaced ";
    std::filesystem::create_directories(blank);
    std::filesystem::create_directories(dir_ / "spaced");
    signed_in();
    registration_answers(200, {{"ok", true}});
    picker_.script(blank.string());
    EXPECT_EQ(outcome(choose()), R"({"ok":true})");
    picker_.script(folder_.string() + "/");
    EXPECT_EQ(outcome(choose()), R"({"ok":true})");
    EXPECT_EQ(grants(), (std::vector<Grant>{{"user-1", canonical(blank)}, {"user-1", canonical(folder_)}}));
    EXPECT_EQ(json::parse(last_request_to(kRegisterPath).body)["name"], "chosen");
}

TEST_F(FolderFlowTest, ADisconnectWhileTheDialogIsOpenCancelsTheChoice) {
    signed_in();
    registration_answers(200, json::object());
    picker_.hold();
    picker_.script(folder_.string());
    auto flow = choose_in_background();
    ASSERT_TRUE(picker_.wait_opened(1));
    EXPECT_EQ(outcome(bridge().disconnect_local_host()), "null");
    picker_.release();
    EXPECT_EQ(outcome(flow.get()), "error Folder selection was cancelled after account change");
    EXPECT_TRUE(grants().empty());
    EXPECT_EQ(registrations(), 0u);
    // Nothing restarted the link.
    EXPECT_FALSE(remote_->status().device_id);
    EXPECT_TRUE(remote_->stopped());
}

TEST_F(FolderFlowTest, AnotherAccountWhileTheDialogIsOpenCancelsTheChoice) {
    signed_in();
    save("local-device:user-2", {"device-2", "user-2", "token-2", service_.base_url()});
    registration_answers(200, json::object());
    picker_.hold();
    picker_.script(folder_.string());
    auto flow = choose_in_background();
    ASSERT_TRUE(picker_.wait_opened(1));
    EXPECT_EQ(outcome(bridge().authenticate_local_host("ticket-2", "user-2")),
              R"({"session":"ok"})");
    picker_.release();
    EXPECT_EQ(outcome(flow.get()), "error Folder selection was cancelled after account change");
    EXPECT_TRUE(grants().empty());
    EXPECT_EQ(registrations(), 0u);
    // The other account's link is the one that runs.
    EXPECT_EQ(remote_->status().device_id, "device-2");
    EXPECT_EQ(remote_->status().user_id, "user-2");
}

// The flow holds its lease while the dialog is open: an update waits for the user.
TEST_F(FolderFlowTest, AnUpdateWaitsForTheOpenDialog) {
    signed_in();
    registration_answers(200, {{"ok", true}});
    picker_.hold();
    picker_.script(folder_.string());
    auto flow = choose_in_background();
    ASSERT_TRUE(picker_.wait_opened(1));
    auto drain = local_->admission().drain();
    ASSERT_TRUE(drain.has_value());
    EXPECT_FALSE(drain->idle());
    // New flows are refused meanwhile; the open one goes on.
    EXPECT_EQ(outcome(choose()), "error HOST_UPDATING");
    picker_.release();
    EXPECT_EQ(outcome(flow.get()), R"({"ok":true})");
    EXPECT_TRUE(drain->idle());
}

// Two flows at once open two dialogs; each re-checks on its own when its dialog closes.
TEST_F(FolderFlowTest, TwoFlowsAtOnceEachGrantTheirOwnChoice) {
    auto const second = dir_ / "second";
    std::filesystem::create_directories(second);
    signed_in();
    // With the link running, neither authentication starts (and so cancels) anything.
    remote_->start(credentials());
    registration_answers(200, {{"ok", true}});
    picker_.hold();
    picker_.script(folder_.string());
    picker_.script(second.string());
    auto one = choose_in_background();
    auto two = choose_in_background();
    ASSERT_TRUE(picker_.wait_opened(2));
    picker_.release();
    EXPECT_EQ(outcome(one.get()), R"({"ok":true})");
    EXPECT_EQ(outcome(two.get()), R"({"ok":true})");
    EXPECT_EQ(grants().size(), 2u);
    EXPECT_EQ(registrations(), 2u);
}

// When the service does not take the registration, the page gets why; the local grant
// stays (the service may have recorded it before its answer was lost).
TEST_F(FolderFlowTest, RegistrationFailures) {
    auto const url = service_.base_url() + kRegisterPath;
    test::HttpReply slow = answer(200, "{}");
    slow.delay = 3s;
    test::HttpReply dropped;
    dropped.drop = true;
    struct Case {
        std::string name;
        test::HttpReply reply;
        std::string error;
    };
    Case const cases[] = {
        {"500", answer(500, R"({"error":"down"})"), "error Folder registration failed: 500 Internal Server Error"},
        {"401", answer(401, "{}"), "error Folder registration failed: 401 Unauthorized"},
        {"not JSON", answer(200, "registered", "text/plain"), "error error decoding response body"},
        {"time-out", slow, "error error sending request for url (" + url + ")"},
        {"connection dropped", dropped, "error error sending request for url (" + url + ")"},
    };
    signed_in();
    std::size_t granted = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the time-out row is short; the others get time for a slow handshake.
        services_.folder_registration_timeout = c.name == "time-out" ? 500ms : test_support::kWait;
        service_.reply("POST", kRegisterPath, c.reply);
        picker_.script(folder_.string());
        EXPECT_EQ(outcome(choose()), c.error);
        EXPECT_EQ(grants().size(), ++granted);
    }
    // Nothing was taken for a stop: the link runs on.
    EXPECT_EQ(remote_->status().device_id, "device-1");
}

}  // namespace
}  // namespace corbelwick::local_bridge::testing
