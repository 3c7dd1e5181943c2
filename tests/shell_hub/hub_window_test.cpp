#include "shell/windows/hub/hub_access.hpp"
#include "shell/windows/hub/hub_geometry.hpp"
#include "shell/windows/hub/hub_relay.hpp"
#include "shell/windows/hub/hub_window.hpp"
#include "shell/windows/hub/preview_window.hpp"
#include "shell_hub/windows_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace corbelwick::hub_window {
namespace {

using platform::NavigationDecision;

class HubWindow : public ::testing::Test {
protected:
    std::string action(std::string const& name, std::string const& from = "main") {
        return h.call("hub_window_action", {{"action", name}}, from);
    }
    std::string send(nlohmann::json message, std::string const& from = "main") {
        return h.call("hub_window_send", {{"message", std::move(message)}}, from);
    }
    std::vector<std::string> hub_events_to_main() const {
        std::vector<std::string> events;
        for (auto const& e : h.shell.emissions())
            if (e.event == "corbelwick:hub" && e.target == std::optional<std::string>("main"))
                events.push_back(e.payload.dump());
        return events;
    }
    std::filesystem::path geometry_file() const { return h.dirs / "data" / "hub-window.json"; }
    std::shared_ptr<platform::MemoryWindow> hub() const { return h.shell.window("hub"); }
    testing::WindowsHarness h;
};

TEST(HubRelay, KindsTable) {
    struct Case {
        char const* sender;
        nlohmann::ordered_json message;
        bool relayed;
    } const cases[] = {
        {"hub", {{"kind", "dock"}}, true},
        {"hub", {{"kind", "view"}}, true},
        {"hub", {{"kind", "ready"}}, true},
        {"hub", {{"kind", "applied"}}, true},
        {"hub", {{"kind", "command"}}, true},
        {"hub", {{"kind", "barrier-result"}}, true},
        {"hub", {{"kind", "local-file-request"}}, true},
        {"main", {{"kind", "result"}}, true},
        {"main", {{"kind", "barrier"}}, true},
        {"main", {{"kind", "snapshot"}}, true},
        {"main", {{"kind", "dock-applied"}}, true},
        {"main", {{"kind", "disconnected"}}, true},
        {"main", {{"kind", "local-file-result"}}, true},
        {"hub", {{"kind", "result"}}, false},
        {"main", {{"kind", "dock"}}, false},
        {"main", {{"kind", "Snapshot"}}, false},
        {"main", {{"kind", "snapshot "}}, false},
        {"main", {{"kind", 1}}, false},
        {"main", {{"kinds", "snapshot"}}, false},
        {"main", nlohmann::ordered_json::array({"snapshot"}), false},
        {"main", "snapshot", false},
        {"main", nullptr, false},
        {"preview", {{"kind", "snapshot"}}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message.dump() + " from " + c.sender);
        auto relayed = relayable(c.sender, c.message);
        EXPECT_EQ(bool(relayed), c.relayed);
        if (!relayed) {
            EXPECT_EQ(relayed.error().message, "HUB_MESSAGE_DENIED");
        }
    }
}

TEST(HubRelay, SizeIsMeasuredOnCompactSortedJson) {
    std::string const prefix = R"({"kind":"result","p":")";
    auto message_of = [&](std::size_t total) {
        nlohmann::ordered_json m = nlohmann::ordered_json::object();
        m["p"] = std::string(total - prefix.size() - 2, 'x');
        m["kind"] = "result";
        return m;
    };
    auto exact = relayable("main", message_of(kMaxMessageBytes));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->begin().key(), "kind");  // keys come out sorted
    auto over = relayable("main", message_of(kMaxMessageBytes + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "HUB_MESSAGE_DENIED");
}

TEST_F(HubWindow, RelaysToThePeerWithSortedKeys) {
    EXPECT_EQ(send({{"kind", "snapshot"}}), "error HUB_PEER_NOT_FOUND");
    h.add_hub();
    EXPECT_EQ(send({{"z", {{"b", 1}, {"a", 2}}}, {"kind", "snapshot"}}), "ok null");
    EXPECT_EQ(send({{"kind", "ready"}}, "hub"), "ok null");
    EXPECT_EQ(send({{"kind", "dock"}}), "error HUB_MESSAGE_DENIED");
    auto log = h.shell.log();
    EXPECT_NE(std::find(log.begin(), log.end(), R"(emit_to hub corbelwick:hub {"kind":"snapshot","z":{"a":2,"b":1}})"),
              log.end());
    EXPECT_EQ(hub_events_to_main(), (std::vector<std::string>{R"({"kind":"ready"})"}));

    h.main()->set_url_value("https://example.test/auth");
    EXPECT_EQ(send({{"kind", "snapshot"}}), "error HUB_ACCESS_DENIED");
}

TEST_F(HubWindow, CallerTable) {
    struct Case {
        char const* label;
        char const* url;
        bool admitted;
    } const cases[] = {
        {"hub", "https://example.test/dashboard/hub-window", true},
        {"hub", "https://example.test/dashboard/hub-window?x=1#y", true},
        {"hub", "https://example.test:443/dashboard/hub-window", true},
        {"hub", "https://example.test/dashboard/hub-window/", false},
        {"hub", "https://example.test/dashboard/chat", false},
        {"hub", "https://user@example.test/dashboard/hub-window", false},
        {"hub", "https://example.test:8443/dashboard/hub-window", false},
        {"hub", "http://example.test/dashboard/hub-window", false},
        {"main", "https://example.test/dashboard", true},
        {"main", "https://example.test/dashboard/chat?x", true},
        {"main", "https://example.test/dashboardx", false},
        {"main", "https://example.test/auth/sign-in", false},
        {"main", "https://u:p@example.test/dashboard", false},
        {"preview", "https://example.test/dashboard/hub-window", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.url);
        shell::Caller caller{h.main(), c.label, Url::parse(c.url).value()};
        auto admitted = authorize(h.program->app(), caller);
        EXPECT_EQ(bool(admitted), c.admitted);
        if (!admitted) {
            EXPECT_EQ(admitted.error().message, "HUB_ACCESS_DENIED");
        }
    }
}

TEST_F(HubWindow, OpenCreatesAHiddenHubBesideTheMainWindow) {
    EXPECT_EQ(action("open"), "ok null");
    auto window = hub();
    ASSERT_TRUE(window);
    auto const& config = window->spec().config;
    EXPECT_EQ(config.url.value, "https://example.test/dashboard/hub-window");
    EXPECT_EQ(config.title, "Hub \u00B7 CorbelWick");
    EXPECT_FALSE(config.visible);
    EXPECT_EQ(config.width, 560);
    EXPECT_EQ(config.height, 760);  // the main window's 800 less 40
    EXPECT_EQ(config.min_width, 420);
    EXPECT_EQ(config.min_height, 480);
    EXPECT_FALSE(window->visible());
    // The hub's content is the main window's height less the main window's frame: the
    // new hub, not shown yet, has none of its own.
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"create_window hub", "set_position hub 0,25",
                                                       "set_min_size hub 420x480", "set_size hub 560x770",
                                                       "set_position hub 828,60"}));
    // A second "open" only brings it forward.
    h.shell.clear_log();
    EXPECT_EQ(action("open"), "ok null");
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"show hub", "unminimize hub", "focus hub"}));
}

TEST_F(HubWindow, PlacedOnAScaledMonitorWithItsFrame) {
    h.shell.set_monitors({testing::monitor(-2880, -200, 2880, 1750, 2.0)}, 0);
    auto main = h.main();
    main->set_monitor_index(0);
    main->set_outer_position_value({-2700, -100});
    main->set_sizes({1000, 1170}, 30);  // outer 1000x1200
    h.shell.fail("current_monitor main", "x");
    EXPECT_EQ(action("open"), "error x");
    h.shell.clear_failure("current_monitor main");
    h.shell.clear_log();
    ASSERT_EQ(action("open"), "ok null");
    auto const& config = hub()->spec().config;
    EXPECT_EQ(config.width, 560);
    EXPECT_EQ(config.height, 560);  // 1200 / 2 less 40
    // Min 840x960 pixels (420 and 480 points at scale 2) within the content; as tall as
    // the main window less the frame the hub will get (the main window's 30 pixels, as
    // the new hub, not shown yet, has none); right of the main window with a 24-pixel gap.
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"create_window hub", "set_position hub -2880,-200",
                                                       "set_min_size hub 560x960", "set_size hub 560x1170",
                                                       "set_position hub -1676,-100"}));
}

TEST_F(HubWindow, SavedWidthTable) {
    struct Case {
        char const* saved;  // nullptr: no file
        double width;
    } const cases[] = {
        {nullptr, 560},
        {R"({"x":0,"y":0,"width":300,"height":10})", 420},
        {R"({"x":0,"y":0,"width":700,"height":10})", 700},
        {R"({"x":0,"y":0,"width":2000,"height":10})", 1440},
        {"[0,0,900,10]", 900},
        {"not json", 560},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "no file");
        std::filesystem::remove(geometry_file());
        if (c.saved) std::ofstream(geometry_file()) << c.saved;
        ASSERT_EQ(action("open"), "ok null");
        EXPECT_EQ(hub()->spec().config.width, c.width);
        ASSERT_TRUE(hub()->destroy());
    }
}

TEST_F(HubWindow, CloseSavesTheGeometryThenTellsTheMainPageThenDestroys) {
    ASSERT_EQ(action("open"), "ok null");
    auto window = hub();
    window->set_url_value("https://example.test/dashboard/hub-window");
    window->set_scale_factor(2.0);
    window->set_outer_position_value({100, 50});
    window->set_sizes({800, 1000}, 40);
    EXPECT_EQ(action("docked", "hub"), "ok null");
    EXPECT_FALSE(hub());
    EXPECT_EQ(read_geometry(geometry_file()), (Geometry{50, 25, 400, 500}));
    EXPECT_EQ(hub_events_to_main(), (std::vector<std::string>{R"({"kind":"closed","reason":"docked"})",
                                                               R"({"kind":"destroyed"})"}));
    // The next hub keeps that width.
    ASSERT_EQ(action("open"), "ok null");
    EXPECT_EQ(hub()->spec().config.width, 420);
}

TEST_F(HubWindow, AFailedNoticeLeavesTheHubOpen) {
    ASSERT_EQ(action("open"), "ok null");
    h.shell.fail("emit_to main", "bridge down");
    EXPECT_EQ(action("abort"), "error bridge down");
    EXPECT_TRUE(hub());
}

TEST_F(HubWindow, APlacementFailureDestroysTheHubWithoutNotice) {
    h.shell.fail("set_size hub", "too big");
    EXPECT_EQ(action("open"), "error too big");
    EXPECT_FALSE(hub());
    EXPECT_TRUE(hub_events_to_main().empty());
}

TEST_F(HubWindow, ActionsTable) {
    struct Case {
        char const* from;
        char const* action;
        char const* result;
    } const cases[] = {
        {"main", "focus", "error HUB_WINDOW_NOT_FOUND"},
        {"main", "abort", "ok null"},
        {"main", "logout", "ok null"},
        {"main", "show", "error HUB_ACTION_DENIED"},
        {"main", "close", "error HUB_ACTION_DENIED"},
        {"main", "Open", "error HUB_ACTION_DENIED"},
        {"main", "", "error HUB_ACTION_DENIED"},
    };
    for (auto const& c : cases) EXPECT_EQ(action(c.action, c.from), c.result) << c.action;
    // Without a hub, the closing actions neither write nor tell anything.
    EXPECT_TRUE(hub_events_to_main().empty());
    EXPECT_FALSE(std::filesystem::exists(geometry_file()));

    h.add_hub();
    struct HubCase {
        char const* action;
        char const* result;
    } const hub_cases[] = {
        {"open", "error HUB_ACTION_DENIED"},
        {"abort", "error HUB_ACTION_DENIED"},
        {"logout", "error HUB_ACTION_DENIED"},
        {"focus", "error HUB_ACTION_DENIED"},
    };
    for (auto const& c : hub_cases) EXPECT_EQ(action(c.action, "hub"), c.result) << c.action;
    h.shell.clear_log();
    EXPECT_EQ(action("show", "hub"), "ok null");
    EXPECT_EQ(action("main", "hub"), "ok null");
    EXPECT_EQ(h.shell.log(), (std::vector<std::string>{"show hub", "focus hub", "show main", "unminimize main",
                                                       "focus main"}));
    EXPECT_EQ(action("close", "hub"), "ok null");
    EXPECT_FALSE(hub());
}

TEST_F(HubWindow, LogoutEndsThePreviewBeforeClosingTheHub) {
    ASSERT_EQ(action("open"), "ok null");
    nlohmann::json file = {{"id", "f1"}, {"accountId", "a"}, {"name", "n"}, {"description", ""}, {"mimeType", ""},
                           {"base64", ""}};
    ASSERT_EQ(h.call("open_file_preview", {{"file", file}}), "ok null");
    h.shell.clear_log();
    EXPECT_EQ(action("logout"), "ok null");
    auto log = h.shell.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "destroy preview");
    EXPECT_NE(std::find(log.begin(), log.end(), "destroy hub"), log.end());
    EXPECT_FALSE(h.program->state().find<preview_window::PreviewState>()->find("f1"));
}

TEST_F(HubWindow, HandlersOfTheHub) {
    ASSERT_EQ(action("open"), "ok null");
    auto window = hub();
    struct Case {
        char const* url;
        NavigationDecision decision;
    } const cases[] = {
        {"https://example.test/dashboard/hub-window?a=1#b", NavigationDecision::allow},
        {"https://example.test/dashboard/chat", NavigationDecision::block},
        {"https://example.test/dashboard/hub-window/", NavigationDecision::block},
        {"https://other.test/dashboard/hub-window", NavigationDecision::block},
        {"https://u@example.test/dashboard/hub-window", NavigationDecision::block},
    };
    for (auto const& c : cases) EXPECT_EQ(window->simulate_navigation(c.url), c.decision) << c.url;
    EXPECT_FALSE(window->simulate_new_window("https://docs.test/page"));
    EXPECT_FALSE(window->simulate_new_window("mailto:a@example.test"));
    EXPECT_EQ(h.shell.opened_urls(), (std::vector<std::string>{"https://docs.test/page"}));
    window->simulate_title_change("Hub: 3 tasks");
    EXPECT_EQ(window->title(), "Hub: 3 tasks");
    // Destroyed some other way: only "destroyed" reaches the main page.
    ASSERT_TRUE(window->destroy());
    EXPECT_EQ(hub_events_to_main(), (std::vector<std::string>{R"({"kind":"destroyed"})"}));
}

TEST_F(HubWindow, TheCloseButtonAsksThePages) {
    ASSERT_EQ(action("open"), "ok null");
    EXPECT_FALSE(h.shell.simulate_close_request("hub"));
    EXPECT_TRUE(hub());
    auto emissions = h.shell.emissions();
    ASSERT_FALSE(emissions.empty());
    EXPECT_FALSE(emissions.back().target);
    EXPECT_EQ(emissions.back().payload.dump(), R"({"kind":"close-requested"})");
}

}  // namespace
}  // namespace corbelwick::hub_window

namespace corbelwick::hub_window {
namespace {

TEST(HubAndPreviewCallers, DesktopInfoAndExternalLinksAdmitTheirOwnPagesOnly) {
    testing::WindowsHarness h;
    auto hub = h.add_hub();
    EXPECT_EQ(h.call("desktop_info", {}, "hub").substr(0, 3), "ok ");
    EXPECT_EQ(h.call("open_external_url", {{"url", "https://example.test/docs"}}, "hub"), "ok null");
    hub->set_url_value("https://example.test/dashboard/chat");
    EXPECT_EQ(h.call("desktop_info", {}, "hub"), "error HUB_ACCESS_DENIED");

    nlohmann::json file = {{"id", "f1"}, {"accountId", "a"}, {"name", "n"}, {"description", ""}, {"mimeType", ""},
                           {"base64", ""}};
    ASSERT_EQ(h.call("open_file_preview", {{"file", file}}), "ok null");
    auto preview = h.shell.window("preview");
    EXPECT_EQ(h.call("desktop_info", {}, "preview").substr(0, 3), "ok ");
    preview->set_url_value("https://example.test/dashboard/other");
    EXPECT_EQ(h.call("desktop_info", {}, "preview"), "error PREVIEW_ACCESS_DENIED");
}

TEST(HubCreation, WithoutAnyMonitorFails) {
    testing::WindowsHarness h;
    h.shell.set_monitors({}, std::nullopt);
    EXPECT_EQ(h.call("hub_window_action", {{"action", "open"}}), "error No monitor is available for Hub");
    EXPECT_FALSE(h.shell.window("hub"));
    h.main()->set_url_value("https://example.test/auth");
    EXPECT_EQ(h.call("hub_window_action", {{"action", "open"}}), "error HUB_ACCESS_DENIED");
}

}  // namespace
}  // namespace corbelwick::hub_window
