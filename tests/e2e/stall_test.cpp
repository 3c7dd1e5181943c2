// Work that holds its thread for as long as it likes, in the real program: commands of
// sessions the service dropped, which keep running as they should, and a read from a
// folder whose server stopped answering, which no stop reaches. Neither may keep the
// service's workspace checks waiting, and neither may keep the program alive after Quit,
// nor let a new launch share its files while it still runs.

#include "desktop_session.hpp"
#include "device_service.hpp"
#include "page_driver.hpp"
#include "process_table.hpp"
#include "tray_host.hpp"
#include "x_screen.hpp"

#include "common/uuid.hpp"
#include "common/unique_fd.hpp"
#include "support/stalled_mount.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::StalledMount;
using test_support::wait_until;

constexpr char kThread[] = "thread-stall";

// The program of `session`, started for the service of the session's own web origin.
ProgramRun start_program(DesktopSession& session, std::string name) {
    auto environment = session.environment();
    environment["CORBELWICK_API_BASE_URL"] = session.web_origin();
    return ProgramRun({CORBELWICK_PROGRAM}, environment, session.home(), std::move(name));
}

// Each test here begins with the page enabling the local host, the program's device link
// taken and a workspace made through it.
void link_with_workspace(PageDriver& driver, DeviceService& device, std::function<std::string()> const& diagnose,
                         std::unique_ptr<DeviceLink>& link, json& workspace) {
    auto enabled = driver.call("enable_local_host", {{"ticket", "ticket-stall"}});
    ASSERT_TRUE(enabled.contains("ok")) << enabled.dump() << diagnose();
    link = device.accept();
    ASSERT_TRUE(link);
    workspace = link->succeed("ensure-1", kThread, "workspace.ensure", json::object());
    ASSERT_TRUE(workspace.is_object()) << diagnose();
}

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
    ProgramRun program = start_program(session, "stall-sessions");
    auto diagnose = [&] { return "\nprogram stderr:\n" + program.standard_error(); };
    std::unique_ptr<DeviceLink> link;
    json workspace;
    ASSERT_NO_FATAL_FAILURE(link_with_workspace(driver, device, diagnose, link, workspace));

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

enum class Ending { tray_quit, terminate, window_close_without_tray };

std::string ending_name(Ending ending) {
    switch (ending) {
        case Ending::tray_quit: return "the tray's Quit";
        case Ending::terminate: return "SIGTERM";
        case Ending::window_close_without_tray: return "closing the window where no tray shows";
    }
    return "?";
}

// Whether a launch now could take the running instance's place: the instance lock is
// free. Taken and let go at once.
bool instance_lock_free(std::filesystem::path const& lock_file) {
    UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
    if (!lock) return false;
    return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// A call reads a file whose server never answers when the program is asked to end. It
// ends within its grace period with status 0, whatever that read does; and until the
// process is gone, no new launch can become the instance (which would open the database
// the blocked call may still write to).
void end_while_a_read_is_stalled(Ending ending) {
    SCOPED_TRACE("ended by " + ending_name(ending));
    std::optional<TrayHost> host;
    if (ending == Ending::tray_quit) {
        host.emplace();
        ASSERT_TRUE(host->serving()) << "another watcher holds the name";
    }
    DesktopSession session;
    PageDriver driver(session);
    DeviceService device(session.service(), DeviceIdentity::fresh());
    ProgramRun program = start_program(session, "stall-read");
    auto diagnose = [&] { return "\nprogram stderr:\n" + program.standard_error(); };
    std::unique_ptr<DeviceLink> link;
    json workspace;
    ASSERT_NO_FATAL_FAILURE(link_with_workspace(driver, device, diagnose, link, workspace));
    StalledMount mount(std::filesystem::path(workspace.value("path", "")) / "stalled");
    if (!mount.mounted()) GTEST_SKIP() << mount.why_not();

    link->send_call("read-1", kThread, "file.read",
                    {{"workspaceId", workspace["id"]}, {"path", std::string("stalled/") + StalledMount::kFile}});
    ASSERT_TRUE(wait_until([&] { return mount.reads_waiting() > 0; })) << "the read never reached the file" << diagnose();
    // The stalled call holds a thread, not the checks.
    auto checked = link->invoke("check-1", kThread, "workspace.check", {{"workspaceId", workspace["id"]}});
    EXPECT_TRUE(checked.is_object() && checked.value("ok", false)) << checked.dump() << diagnose();

    auto lock_file = session.home() / "runtime" / "tamarox.corbelwick" / "instance.lock";
    ASSERT_FALSE(instance_lock_free(lock_file)) << "the running program holds no instance lock";
    auto ending_at = std::chrono::steady_clock::now();
    switch (ending) {
        case Ending::tray_quit: {
            auto item = host->item_of(program.pid());
            ASSERT_TRUE(item) << "no tray item; " << host->registrations() << diagnose();
            auto menu = host->menu(*item);
            ASSERT_TRUE(menu && !menu->empty());
            ASSERT_TRUE(host->click(*item, menu->back().id));
            break;
        }
        case Ending::terminate:
            ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
            break;
        case Ending::window_close_without_tray:
            ASSERT_TRUE(wait_until([&] {
                return request_window_close(session.display(), "Chat") ||
                       request_window_close(session.display(), "CorbelWick");
            }));
            break;
    }
    // Whenever the lock can be had, the program must be ending, every thread of it.
    bool lock_free_while_running = false;
    EXPECT_TRUE(wait_until([&] {
        if (instance_lock_free(lock_file) && !every_thread_ending(program.pid()) && program.running())
            lock_free_while_running = true;
        return !program.running();
    })) << "the program did not end" << diagnose();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending_at);
    // For the log: the program promises 2 s; a loaded machine must not fail the test.
    std::cout << "the program ended " << took.count() << " ms after " << ending_name(ending) << "\n";
    EXPECT_EQ(program.wait_exit(kWait), 0) << diagnose();
    EXPECT_FALSE(lock_free_while_running) << "a new launch could have become the instance while this one ran";
    EXPECT_TRUE(link->socket().wait_closed()) << "the device socket stayed open";
    auto errors = program.standard_error();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

// Named Quit and Tray*: they take their turn with the other tests that use the session's
// tray watcher.
TEST(Quit, FromTheTrayWhileAReadWaitsOnAStalledMount) { end_while_a_read_is_stalled(Ending::tray_quit); }
TEST(Quit, OnSigtermWhileAReadWaitsOnAStalledMount) { end_while_a_read_is_stalled(Ending::terminate); }
TEST(TrayAbsent, ClosingTheWindowWhileAReadWaitsOnAStalledMount) {
    end_while_a_read_is_stalled(Ending::window_close_without_tray);
}

}  // namespace
}  // namespace corbelwick::test
