// Work that holds its thread for as long as it likes, in the real program: commands of
// sessions the service dropped, which keep running as they should. They may not keep the
// service's workspace checks waiting.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "process_table.hpp"

#include "common/uuid.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::wait_until;

constexpr char kThread[] = "thread-stall";

// Sessions the service drops one after the other while each has long commands running
// or queued. A session's commands run one at a time, and go on after the drop: the end of
// each session stops the command each earlier one runs, and its next one starts. So
// commands of every dropped session hold a thread at once, more threads than the four
// an invocation pool of fixed size once had; the next session's first check must not
// wait for one of them.
TEST(Stall, ChecksOfANewSessionWaitForNoCommandOfTheSessionsThatEnded) {
    constexpr int kDroppedSessions = 4;
    // Enough that each session still has one left to run when the last one is dropped.
    constexpr int kCommandsEach = kDroppedSessions + 1;
    DesktopSession session;
    PageDriver driver(session);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    auto environment = session.environment();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    ProgramRun program({CORBELWICK_PROGRAM}, environment, session.home(), "stall-sessions");
    auto diagnose = [&] { return "\nprogram stderr:\n" + program.standard_error(); };

    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-stall"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << diagnose();
    auto link = device.accept();
    ASSERT_TRUE(link);
    auto workspace = link->succeed("ensure-1", kThread, "workspace.ensure", json::object());
    ASSERT_TRUE(workspace.is_object()) << diagnose();

    std::string const marker = "stall-" + new_uuid_v4();
    auto id_of = [](int session, int command) {
        return "long-" + std::to_string(session) + "-" + std::to_string(command);
    };
    // Once `begun` sessions have begun (the last one still open), each session s that
    // got commands runs its command number begun - 1 - s.
    auto each_runs_its_next = [&](int begun) {
        for (int s = 0; s < std::min(begun, kDroppedSessions); ++s)
            if (living_with(marker + "-" + id_of(s, begun - 1 - s)) == 0) return false;
        return true;
    };
    for (int s = 0; s < kDroppedSessions; ++s) {
        SCOPED_TRACE("dropped session " + std::to_string(s + 1));
        if (s > 0) {
            link = device.accept();  // the program opens the next session by itself
            ASSERT_TRUE(link);
        }
        for (int c = 0; c < kCommandsEach; ++c) {
            auto id = id_of(s, c);
            link->send_call(id, kThread, "command.execute",
                            {{"workspaceId", workspace["id"]},
                             {"command", "sleep 600; : " + marker + "-" + id},
                             {"timeoutMs", 120000}});
            ASSERT_EQ(link->accepted(id), json({{"id", id}, {"type", "accepted"}})) << diagnose();
        }
        ASSERT_TRUE(wait_until([&] { return each_runs_its_next(s + 1); })) << diagnose();
        link->socket().drop();
    }

    link = device.accept();
    ASSERT_TRUE(link);
    ASSERT_TRUE(wait_until([&] { return each_runs_its_next(kDroppedSessions + 1); })) << diagnose();
    auto checked = link->invoke("check-1", kThread, "workspace.check", {{"workspaceId", workspace["id"]}});
    EXPECT_TRUE(checked.is_object() && checked.value("ok", false)) << checked.dump() << diagnose();
    // They still run: they held their threads all along.
    EXPECT_TRUE(each_runs_its_next(kDroppedSessions + 1));
}

}  // namespace
}  // namespace corbelwick::test
