#include "shell/windows/deep_links.hpp"
#include "shell/program_harness.hpp"
#include "shell/access/window_access.hpp"
#include "shell/settings/settings.hpp"
#include "shell/tray/tray.hpp"

#include "local_host/local_host.hpp"
#include "remote_host/remote_host.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corbelwick::shell {
namespace {

using testing::ProgramHarness;

std::vector<std::string> deep_links_emitted(platform::MemoryShell const& shell) {
    std::vector<std::string> links;
    for (auto const& e : shell.emissions())
        if (e.event == "corbelwick:deep-link") links.push_back(e.payload.get<std::string>());
    return links;
}

// An update service whose start runs `start`.
std::function<std::unique_ptr<UpdateService>(App const&)> updates_starting(std::function<Result<void>()> start) {
    struct Started final : UpdateService {
        std::function<Result<void>()> run;
        Result<void> start() override { return run(); }
    };
    return [start](App const&) -> std::unique_ptr<UpdateService> {
        auto updates = std::make_unique<Started>();
        updates->run = start;
        return updates;
    };
}

TEST(ProgramSetup, RunsItsStepsInOrderAndRegistersTheSharedState) {
    ProgramHarness harness;
    std::vector<std::string> seen;
    ProgramOptions options;
    options.extensions.register_preview_state = [&](App const& app) {
        seen.push_back(std::string("preview state; remote host ") +
                       (app.state.contains<remote_host::RemoteHost>() ? "registered" : "missing") + "; settings " +
                       (app.state.contains<DesktopState>() ? "registered" : "missing") + "; windows " +
                       std::to_string(app.desktop.windows.window_labels().size()));
    };
    options.extensions.make_updates = updates_starting([&]() -> Result<void> {
        seen.push_back(std::string("updates; tray ") +
                       (harness.program->state().contains<tray_locale::TrayState>() ? "built" : "missing"));
        return {};
    });
    auto& program = harness.build(std::move(options));
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"preview state; remote host registered; settings registered; windows 0",
                                              "updates; tray built"}));
    auto log = harness.shell.log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "create_window main");
    EXPECT_EQ(log[1], "create_menu_item open Open CorbelWick");
    EXPECT_EQ(log[4], "create_tray main");
    auto& state = program.state();
    auto remote = state.find<remote_host::RemoteHost>();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->host(), state.find<local_host::LocalHost>()) << "one local host, shared";
    EXPECT_EQ(remote->keychain_service(), "tamarox.corbelwick");
    EXPECT_EQ(state.find<DesktopState>()->path(), harness.dirs / "data" / "desktop-settings.json");
    EXPECT_TRUE(std::filesystem::exists(harness.dirs / "data" / "local-host"));
    // The run-time capabilities are in: the dashboard may call the desktop's commands.
    EXPECT_TRUE(harness.call("desktop_info").starts_with("ok {"));
}

// The parts come with the program, before the event loop and its setup: the handlers,
// registered after them, never run before the hosts exist.
TEST(ProgramParts, TheHostsAreBuiltWithTheProgramBeforeItsSetup) {
    ProgramHarness harness;
    auto& program = harness.build();
    auto remote = program.state().find<remote_host::RemoteHost>();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->host(), program.state().find<local_host::LocalHost>()) << "one local host, shared";
    EXPECT_TRUE(std::filesystem::exists(harness.dirs / "data" / "local-host")) << "the database was opened";
    EXPECT_EQ(harness.shell.log(), std::vector<std::string>{}) << "nothing of the desktop yet";
    EXPECT_FALSE(program.state().contains<DesktopState>()) << "the settings are the setup's";
}

// The update service comes with the program as well, after the hosts and before any
// handler; reading and writing its files waits for the setup, after the tray.
TEST(ProgramParts, TheUpdateServiceIsBuiltAfterTheHostsAndBeforeAnyHandler) {
    ProgramHarness harness;
    std::vector<std::string> seen;
    ProgramOptions options;
    auto starting = updates_starting([&]() -> Result<void> {
        seen.push_back("started");
        return {};
    });
    options.extensions.make_updates = [&](App const& app) {
        seen.push_back(std::string("built; hosts ") +
                       (app.state.contains<remote_host::RemoteHost>() && app.state.contains<local_host::LocalHost>()
                            ? "registered"
                            : "missing") +
                       "; termination handler " + (harness.shell.simulate_termination_signal() ? "set" : "unset"));
        return starting(app);
    };
    auto& program = harness.build(std::move(options));
    EXPECT_EQ(seen, std::vector<std::string>{"built; hosts registered; termination handler unset"});
    EXPECT_EQ(harness.shell.log(), std::vector<std::string>{}) << "nothing of the desktop yet";
    ASSERT_TRUE(program.setup());
    EXPECT_EQ(seen, (std::vector<std::string>{"built; hosts registered; termination handler unset", "started"}));
}

TEST(ProgramCommands, EveryCommandIsServedAndTheHubsRefuseUntilTheHubPlugsIn) {
    ProgramHarness harness;
    auto& program = harness.build();
    for (auto const& spec : command_table()) EXPECT_TRUE(program.dispatcher().has_handler(spec.name)) << spec.name;
    ASSERT_TRUE(program.setup());
    EXPECT_EQ(harness.call("hub_window_action", {{"action", "focus"}}), "error " + desktop_access_denied().message);
}

struct FailureCase {
    char const* name;
    std::function<void(ProgramHarness&, ProgramOptions&)> arrange;
    std::function<std::string(ProgramHarness&)> text;
    bool window_exists;
    bool tray_exists;
};

TEST(ProgramSetup, EachFailingStepEndsTheStartWithItsTextAndStatus101) {
    auto fixed = [](std::string text) { return [text](ProgramHarness&) { return text; }; };
    FailureCase const cases[] = {
        {"no data directory", [](ProgramHarness& h, ProgramOptions&) { h.shell.set_data_dir(std::nullopt); },
         fixed("unknown path"), false, false},
        {"local host refuses its directory",
         [](ProgramHarness& h, ProgramOptions&) {
             h.dirs.write("data-file", "not a directory");
             h.shell.set_data_dir(h.dirs / "data-file");
         },
         [](ProgramHarness& h) { return local_host::LocalHost::open(h.dirs / "data-file").error().text(); }, false, false},
        {"plain http web base",
         [](ProgramHarness& h, ProgramOptions&) {
             h.environment = fixed_environment({{std::string(kWebBaseVariable), "http://localhost:3000"}});
         },
         fixed("Web URL requires HTTPS; localhost HTTP is development-only"), false, false},
        {"capability refused",
         [](ProgramHarness& h, ProgramOptions&) {
             h.context.authority = std::make_shared<Authority>(PermissionManifests{}, ResolvedGrants{});
         },
         fixed("Permission core:default not found"), false, false},
        {"main window", [](ProgramHarness& h, ProgramOptions&) { h.shell.fail("create_window main", "no display"); },
         fixed("no display"), false, false},
        {"tray item", [](ProgramHarness& h, ProgramOptions&) { h.shell.fail("create_menu_item quit", "menu refused"); },
         fixed("menu refused"), true, false},
        {"tray", [](ProgramHarness& h, ProgramOptions&) { h.shell.fail("create_tray", "no tray host"); },
         fixed("no tray host"), true, false},
        {"update service",
         [](ProgramHarness&, ProgramOptions& o) {
             o.extensions.make_updates = updates_starting([]() -> Result<void> { return Error("updater broke"); });
         },
         fixed("updater broke"), true, true},
    };
    for (auto const& c : cases) {
        ProgramHarness harness;
        ProgramOptions options;
        c.arrange(harness, options);
        auto& program = harness.build(std::move(options));
        ::testing::internal::CaptureStderr();
        int status = program.run();
        auto stderr_text = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 101) << c.name;
        EXPECT_EQ(stderr_text, "Failed to setup app: error encountered during setup hook: " + c.text(harness) + "\n")
            << c.name;
        EXPECT_EQ(harness.shell.window("main") != nullptr, c.window_exists) << c.name;
        EXPECT_EQ(harness.shell.tray().has_value(), c.tray_exists) << c.name;
    }
}

TEST(ProgramSetup, StepsBeforeAFailureStayDone) {
    ProgramHarness harness({{std::string(kWebBaseVariable), "http://localhost:3000"}});
    auto& program = harness.build();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(program.run(), 101);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(program.state().contains<remote_host::RemoteHost>());
    EXPECT_TRUE(program.state().contains<DesktopState>());
    EXPECT_TRUE(std::filesystem::exists(harness.dirs / "data" / "local-host")) << "the database was opened";
}

TEST(ProgramWindows, CloseRulesPerLabelAndAfterQuit) {
    ProgramHarness harness;
    auto& program = harness.start();
    for (auto label : {"hub", "preview", "other"}) {
        platform::WindowSpec spec;
        spec.config.label = label;
        ASSERT_TRUE(harness.shell.create_window(spec));
    }
    EXPECT_FALSE(harness.shell.simulate_close_request("main"));
    EXPECT_FALSE(harness.main()->visible()) << "the main window hides instead";
    EXPECT_FALSE(harness.shell.simulate_close_request("other"));
    EXPECT_FALSE(harness.shell.simulate_close_request("hub"));
    ASSERT_FALSE(harness.shell.emissions().empty());
    EXPECT_EQ(harness.shell.emissions().back().event, "corbelwick:hub");
    EXPECT_EQ(harness.shell.emissions().back().payload.dump(), R"({"kind":"close-requested"})");
    EXPECT_TRUE(harness.shell.window("hub")->visible()) << "the hub stays until its page closes it";

    harness.shell.simulate_close_request("preview");
    EXPECT_EQ(harness.shell.window("preview"), nullptr) << "the preview always ends through its own clear";

    harness.shell.simulate_menu_event("open");
    EXPECT_TRUE(harness.main()->visible());
    harness.shell.simulate_menu_event("quit");
    EXPECT_TRUE(program.quitting());
    EXPECT_EQ(harness.shell.exit_status(), 0);
    EXPECT_TRUE(harness.shell.simulate_close_request("main"));
    EXPECT_TRUE(harness.shell.simulate_close_request("hub"));
    EXPECT_EQ(harness.shell.window("main"), nullptr);
}

// Hidden, the main window could only come back through the tray: where the desktop
// shows none, closing it ends the program.
TEST(ProgramWindows, WithoutATrayClosingTheMainWindowQuits) {
    ProgramHarness harness;
    auto& program = harness.start();
    harness.shell.set_tray_shown(false);
    EXPECT_TRUE(harness.shell.simulate_close_request("main"));
    EXPECT_TRUE(program.quitting());
    EXPECT_EQ(harness.shell.exit_status(), 0);
}

// Whether the tray shows is not known yet (the desktop's answer is on its way): the
// window stays open, then hides or quits as the answer says.
TEST(ProgramWindows, AMainWindowClosedBeforeTheTrayIsKnownWaitsForTheAnswer) {
    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the tray shows" : "no tray");
        ProgramHarness harness;
        auto& program = harness.start();
        harness.shell.set_tray_shown(std::nullopt);
        EXPECT_FALSE(harness.shell.simulate_close_request("main"));
        EXPECT_TRUE(harness.main()->visible()) << "hidden before the answer";
        EXPECT_FALSE(program.quitting()) << "ended before the answer";

        harness.shell.set_tray_shown(shown);
        EXPECT_EQ(harness.main()->visible(), !shown);
        EXPECT_EQ(program.quitting(), !shown);
        EXPECT_EQ(harness.shell.exit_status(), shown ? std::nullopt : std::optional<int>(0));
    }
}

// A tray that goes away (its panel ended) leaves a hidden main window out of reach: it
// comes back. A window the user still sees is left alone.
TEST(ProgramWindows, TheMainWindowComesBackWhenTheTrayThatHidItGoesAway) {
    ProgramHarness harness;
    auto& program = harness.start();
    EXPECT_FALSE(harness.shell.simulate_close_request("main"));
    ASSERT_FALSE(harness.main()->visible());

    harness.shell.set_tray_shown(std::nullopt);  // the panel's watcher left; the fallback is awaited
    EXPECT_FALSE(harness.main()->visible()) << "back before the tray was known to be gone";
    harness.shell.set_tray_shown(false);
    EXPECT_TRUE(harness.main()->visible());
    EXPECT_FALSE(program.quitting());

    harness.shell.set_tray_shown(true);
    harness.shell.clear_log();
    harness.shell.set_tray_shown(false);
    for (auto const& line : harness.shell.log()) EXPECT_EQ(line.find("main"), std::string::npos) << line;
    EXPECT_TRUE(harness.main()->visible());
}

// Logout, a service manager's stop or Ctrl-C take the road of the tray's Quit: the link
// stops, the update service is told to stop, the loop ends with 0.
TEST(ProgramQuit, ATerminationSignalTakesTheQuitRoad) {
    ProgramHarness harness;
    int stops = 0;
    ProgramOptions options;
    options.extensions.stop_updates = [&](App const&) { ++stops; };
    auto& program = harness.start(std::move(options));
    auto remote = program.state().find<remote_host::RemoteHost>();
    ASSERT_TRUE(remote);
    ASSERT_TRUE(harness.shell.simulate_termination_signal());
    EXPECT_TRUE(remote->stopped());
    EXPECT_TRUE(program.quitting());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(harness.shell.exit_status(), 0);
    EXPECT_TRUE(harness.shell.simulate_close_request("main")) << "after the signal, windows close";
}

TEST(ProgramWindows, APreviewClosedAfterQuitStillGoesThroughItsClear) {
    ProgramHarness harness;
    std::vector<bool> cleared;
    ProgramOptions options;
    options.extensions.clear_preview = [&](App const& app, bool refocus) {
        cleared.push_back(refocus);
        (void)app.desktop.windows.find_window("preview")->destroy();
    };
    harness.start(std::move(options));
    platform::WindowSpec spec;
    spec.config.label = "preview";
    ASSERT_TRUE(harness.shell.create_window(spec));
    harness.shell.simulate_menu_event("quit");
    EXPECT_FALSE(harness.shell.simulate_close_request("preview"));
    EXPECT_EQ(cleared, std::vector<bool>{true});
    EXPECT_EQ(harness.shell.window("preview"), nullptr);
}

TEST(ProgramDeepLinks, StartUpLinksAreEmittedOnceEachAfterTheDelay) {
    struct Case {
        char const* name;
        std::vector<std::string> arguments;
        std::vector<std::string> facility;
        std::vector<std::string> expected;
    } const cases[] = {
        {"arguments", {"/bin/corbelwick", "corbelwick://a", "--flag", "corbelwick://a", "corbelwick://b"}, {},
         {"corbelwick://a", "corbelwick://b"}},
        {"argument and facility agree", {"/bin/corbelwick", "corbelwick://a"}, {"corbelwick://a", "corbelwick://c"},
         {"corbelwick://a", "corbelwick://c"}},
        {"upper-case scheme only through the facility", {"/bin/corbelwick", "CORBELWICK://x"}, {"corbelwick://x"},
         {"corbelwick://x"}},
        {"bare prefix", {"corbelwick://"}, {}, {"corbelwick://"}},
        // The facility reports each argument again as the parser writes it.
        {"argument the parser rewrites", {"/bin/corbelwick", "corbelwick://open/a b/./x/../ü"},
         {"corbelwick://open/a%20b/%C3%BC"}, {"corbelwick://open/a b/./x/../ü"}},
        {"not text", {"/bin/corbelwick", std::string("corbelwick://\xFF")}, {}, {}},
    };
    for (auto const& c : cases) {
        ProgramHarness harness;
        harness.shell.set_startup_urls(c.facility);
        ProgramOptions options;
        options.arguments = c.arguments;
        harness.start(std::move(options));
        if (c.expected.empty()) {
            EXPECT_TRUE(deep_links_emitted(harness.shell).empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(test_support::wait_until([&] { return deep_links_emitted(harness.shell).size() >= c.expected.size(); }))
            << c.name;
        harness.program.reset();  // joins the start-up thread: nothing more comes
        EXPECT_EQ(deep_links_emitted(harness.shell), c.expected) << c.name;
        EXPECT_TRUE(harness.main()->focused()) << c.name;
    }
}

TEST(ProgramDeepLinks, StartUpLinksWaitForTheMainPageToListen) {
    ProgramHarness harness;
    ProgramOptions options;
    options.arguments = {"/bin/corbelwick", "corbelwick://one", "corbelwick://two"};
    options.startup_deep_link_wait = std::chrono::hours(1);
    harness.start(std::move(options));
    auto& listeners = harness.shell.event_listeners();
    // Another page's listener, or another event's, is not the main page's.
    listeners.listen("hub", "corbelwick:deep-link", 1);
    listeners.listen("main", "corbelwick:other", 2);
    EXPECT_TRUE(deep_links_emitted(harness.shell).empty());
    listeners.listen("main", "corbelwick:deep-link", 3);
    ASSERT_TRUE(test_support::wait_until([&] { return deep_links_emitted(harness.shell).size() >= 2; }));
    harness.program.reset();
    EXPECT_EQ(deep_links_emitted(harness.shell), (std::vector<std::string>{"corbelwick://one", "corbelwick://two"}));
}

TEST(ProgramDeepLinks, AnEndBeforeThePageListensDropsTheWaitingLinks) {
    ProgramHarness harness;
    ProgramOptions options;
    options.arguments = {"/bin/corbelwick", "corbelwick://one"};
    options.startup_deep_link_wait = std::chrono::hours(1);
    harness.start(std::move(options));
    harness.program.reset();  // returns at once instead of after the wait
    EXPECT_TRUE(deep_links_emitted(harness.shell).empty());
}

TEST(ProgramDeepLinks, LinksArrivingWhileRunningShowTheWindowAndLeaveThePage) {
    ProgramHarness harness;
    harness.start();
    auto main = harness.main();
    main->simulate_navigation("https://example.test/dashboard/files");
    ASSERT_TRUE(main->hide());
    main->set_minimized(true);
    harness.shell.simulate_open_urls({"corbelwick://one", "corbelwick://two"});
    EXPECT_EQ(deep_links_emitted(harness.shell), (std::vector<std::string>{"corbelwick://one", "corbelwick://two"}));
    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->minimized());
    EXPECT_TRUE(main->focused());
    EXPECT_EQ(main->url().value().href(), "https://example.test/dashboard/files");
}

TEST(ProgramDeepLinks, UniqueKeepsFirstOccurrencesInOrder) {
    EXPECT_EQ(unique_startup_deep_links({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(unique_startup_deep_links({}).empty());
}

// The program started again after an update gets what its first launch got, but no link
// of the scheme: each was delivered once already, and may carry a one-time ticket.
TEST(ProgramDeepLinks, AStartAfterAnUpdateGetsNoLinkOfTheFirstLaunch) {
    std::vector<std::string> const first_launch = {
        "/opt/CorbelWick.AppImage",
        "corbelwick://open?ticket=one-time",
        "--flag",
        "CORBELWICK://open?ticket=upper-case",  // the URL parser's link of the scheme
        "corbelwick:opaque",                    // the same
        "corbelwick://\xff",                   // not text, but a link all the same
        "two words",
        "corbelwick",
        "https://example.test/corbelwick://",
    };
    EXPECT_EQ(arguments_without_links(first_launch),
              (std::vector<std::string>{"--flag", "two words", "corbelwick", "https://example.test/corbelwick://"}));
    EXPECT_TRUE(arguments_without_links({"/opt/CorbelWick.AppImage"}).empty());
    EXPECT_TRUE(arguments_without_links({}).empty());
}

}  // namespace
}  // namespace corbelwick::shell
