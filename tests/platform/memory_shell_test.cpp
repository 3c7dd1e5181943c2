#include "platform/memory/memory_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corbelwick::platform {
namespace {

WindowSpec spec(std::string label, std::string url) {
    WindowSpec s;
    s.config.label = std::move(label);
    s.config.url = WindowUrl::external(std::move(url));
    s.config.title = "Title";
    s.config.width = 640;
    s.config.height = 480;
    s.config.visible = false;
    return s;
}

TEST(MemoryShell, WindowsAreFoundByLabelAndLabelsAreUnique) {
    MemoryShell shell;
    auto created = shell.create_window(spec("hub", "https://example.test/dashboard/hub-window"));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(shell.find_window("hub"), *created);
    EXPECT_EQ(shell.find_window("main"), nullptr);
    auto again = shell.create_window(spec("hub", "https://example.test/"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a window with the label \"hub\" already exists");
    EXPECT_EQ((*created)->url()->href(), "https://example.test/dashboard/hub-window");
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"hub"});
    EXPECT_FALSE(shell.create_window(spec("bad", "not a url")));
}

TEST(MemoryShell, PackagedPagesLoadFromTheAppScheme) {
    MemoryShell shell;
    WindowSpec s;
    s.config.label = "main";
    auto window = shell.create_window(s);
    ASSERT_TRUE(window);
    EXPECT_EQ((*window)->url()->href(), "corbelwick-app://localhost/index.html");
    EXPECT_EQ(packaged_page_url("/index.html"), "corbelwick-app://localhost/index.html");
}

TEST(MemoryShell, OperationsAreLoggedInOrderAndCanBeMadeToFail) {
    MemoryShell shell;
    ASSERT_TRUE(shell.create_window(spec("main", "https://example.test/dashboard")));
    auto window = shell.window("main");
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->unminimize());
    ASSERT_TRUE(window->set_focus());
    shell.fail("unminimize main", "cannot unminimize");
    auto failed = window->unminimize();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cannot unminimize");
    shell.clear_failure("unminimize main");
    ASSERT_TRUE(window->set_position({10, 20}));
    ASSERT_TRUE(window->set_size({400, 500}));
    ASSERT_TRUE(window->set_min_size(PhysicalSize{420, 480}));
    ASSERT_TRUE(window->set_min_size(std::nullopt));
    ASSERT_TRUE(window->set_title("Hub"));
    ASSERT_TRUE(window->navigate(Url::parse("https://example.test/dashboard/chat").value()));
    ASSERT_TRUE(shell.emit("corbelwick:hub", {{"kind", "x"}}));
    ASSERT_TRUE(shell.emit_to("main", "corbelwick:hub", nullptr));
    ASSERT_TRUE(shell.open_url("https://example.test/help"));
    shell.exit(0);
    EXPECT_EQ(shell.log(), (std::vector<std::string>{
                               "create_window main", "show main", "unminimize main", "focus main",
                               "unminimize main failed", "set_position main 10,20", "set_size main 400x500",
                               "set_min_size main 420x480", "set_min_size main none", "set_title main Hub",
                               "navigate main https://example.test/dashboard/chat",
                               R"(emit corbelwick:hub {"kind":"x"})", "emit_to main corbelwick:hub null",
                               "open_url https://example.test/help", "exit 0"}));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
    EXPECT_EQ(window->title(), "Hub");
    EXPECT_EQ(window->url()->href(), "https://example.test/dashboard/chat");
    EXPECT_EQ(shell.exit_status(), 0);
    EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.test/help"});
    shell.fail("emit", "no event loop");
    EXPECT_EQ(shell.emit("e", nullptr).error().message, "no event loop");
}

TEST(MemoryShell, GeometryAndMonitorsAreScripted) {
    MemoryShell shell;
    Monitor left{"left", {0, 0}, {1920, 1040}, 1.0};
    Monitor right{"right", {1920, 0}, {2560, 1400}, 2.0};
    shell.set_monitors({left, right}, 1);
    auto window = shell.window("x");
    EXPECT_EQ(window, nullptr);
    ASSERT_TRUE(shell.create_window(spec("main", "https://example.test/")));
    window = shell.window("main");
    EXPECT_EQ(window->current_monitor().value(), right);  // new windows open on the primary
    window->set_monitor_index(0);
    EXPECT_EQ(window->current_monitor().value(), left);
    window->set_monitor_index(std::nullopt);
    EXPECT_EQ(window->current_monitor().value(), std::nullopt);
    EXPECT_EQ(shell.primary_monitor().value(), right);
    shell.set_monitors({}, std::nullopt);
    EXPECT_EQ(shell.primary_monitor().value(), std::nullopt);

    window->set_scale_factor(2.0);
    window->set_outer_position_value({100, 50});
    window->set_sizes({1000, 700}, 28);
    EXPECT_EQ(window->scale_factor().value(), 2.0);
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{100, 50}));
    EXPECT_EQ(window->inner_size().value(), (PhysicalSize{1000, 700}));
    EXPECT_EQ(window->outer_size().value(), (PhysicalSize{1000, 728}));
    shell.fail("outer_size main", "unknown size");
    EXPECT_EQ(window->outer_size().error().message, "unknown size");
    shell.fail("primary_monitor", "no display");
    EXPECT_EQ(shell.primary_monitor().error().message, "no display");
}

TEST(MemoryShell, CloseRequestsCanBePreventedAndDestroyedIsReported) {
    MemoryShell shell;
    std::vector<std::string> seen;
    bool prevent = true;
    auto s = spec("hub", "https://example.test/");
    s.on_window_event = [&](Window& w, WindowEvent& e) {
        seen.push_back("own " + w.label() + (e.kind() == WindowEventKind::destroyed ? " destroyed" : " close"));
    };
    shell.set_window_event_handler([&](Window& w, WindowEvent& e) {
        seen.push_back("global " + w.label());
        if (e.kind() == WindowEventKind::close_requested && prevent) e.prevent_close();
    });
    ASSERT_TRUE(shell.create_window(std::move(s)));
    EXPECT_FALSE(shell.simulate_close_request("hub"));
    EXPECT_NE(shell.find_window("hub"), nullptr);
    prevent = false;
    auto window = shell.window("hub");
    EXPECT_TRUE(shell.simulate_close_request("hub"));
    EXPECT_EQ(shell.find_window("hub"), nullptr);
    EXPECT_TRUE(window->destroyed());
    EXPECT_EQ(seen, (std::vector<std::string>{"own hub close", "global hub", "own hub close", "global hub",
                                              "own hub destroyed", "global hub"}));
    auto gone = window->show();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "window not found: hub");
}

TEST(MemoryShell, DestroySkipsTheCloseRequest) {
    MemoryShell shell;
    std::vector<WindowEventKind> kinds;
    shell.set_window_event_handler([&](Window&, WindowEvent& e) {
        kinds.push_back(e.kind());
        e.prevent_close();
    });
    auto window = *shell.create_window(spec("preview", "https://example.test/"));
    ASSERT_TRUE(window->destroy());
    EXPECT_EQ(kinds, std::vector<WindowEventKind>{WindowEventKind::destroyed});
    EXPECT_EQ(shell.find_window("preview"), nullptr);
}

TEST(MemoryShell, NavigationNewWindowAndTitleGoThroughTheHandlers) {
    MemoryShell shell;
    std::vector<std::string> titles;
    auto s = spec("main", "https://example.test/dashboard");
    s.on_navigation = [](Url const& target) {
        return target.pathname().starts_with("/dashboard") ? NavigationDecision::allow : NavigationDecision::block;
    };
    s.on_new_window = [](Url const& target) { return target.hostname() == "example.test"; };
    s.on_title_changed = [&](std::string const& title) { titles.push_back(title); };
    ASSERT_TRUE(shell.create_window(std::move(s)));
    auto window = shell.window("main");
    shell.event_listeners().listen("main", "e", 1);
    EXPECT_EQ(window->simulate_navigation("https://example.test/settings"), NavigationDecision::block);
    EXPECT_EQ(window->url()->href(), "https://example.test/dashboard");
    EXPECT_EQ(shell.event_listeners().listeners("main", "e").size(), 1u);
    EXPECT_EQ(window->simulate_navigation("https://example.test/dashboard/chat"), NavigationDecision::allow);
    EXPECT_EQ(window->url()->href(), "https://example.test/dashboard/chat");
    EXPECT_TRUE(shell.event_listeners().listeners("main", "e").empty()) << "a new page starts without listeners";
    EXPECT_TRUE(window->simulate_new_window("https://example.test/x"));
    EXPECT_FALSE(window->simulate_new_window("https://other.test/x"));
    window->simulate_title_change("Chat");
    EXPECT_EQ(titles, std::vector<std::string>{"Chat"});
}

TEST(MemoryShell, IpcCallsReachTheHandlerWithTheFrameRecord) {
    MemoryShell shell;
    ASSERT_TRUE(shell.create_window(spec("main", "https://example.test/dashboard")));
    IpcMessage seen;
    shell.set_ipc_handler([&](IpcMessage message, IpcReply reply) {
        seen = message;
        reply({true, 1});
        reply({true, 2});
    });
    auto call = shell.simulate_ipc(shell.window("main")->make_call("desktop_info", {{"a", 1}}));
    EXPECT_EQ(seen.command, "desktop_info");
    EXPECT_EQ(seen.window_label, "main");
    EXPECT_EQ(seen.webview_label, "main");
    EXPECT_TRUE(seen.top_frame);
    EXPECT_EQ(seen.frame_url, "https://example.test/dashboard");
    EXPECT_EQ(seen.arguments["a"], 1);
    EXPECT_EQ(call->answer(), (IpcAnswer{true, 1}));
    EXPECT_EQ(call->answer_count(), 2) << "the record counts answers so tests can catch a second one";
}

TEST(MemoryShell, TrayMenuDialogsAndDeepLinks) {
    MemoryShell shell;
    std::vector<std::string> events;
    shell.set_menu_event_handler([&](std::string const& id) { events.push_back("menu " + id); });
    shell.set_tray_event_handler([&](TrayEvent const& e) {
        events.push_back("tray " + e.tray_id + (e.kind == TrayEventKind::double_click ? " double" : " click"));
    });
    shell.set_open_urls_handler([&](std::vector<std::string> const& urls) {
        for (auto const& u : urls) events.push_back("open " + u);
    });
    auto open = shell.create_menu_item("open", "Open");
    ASSERT_TRUE(open);
    ASSERT_TRUE(shell.create_tray({"main", "CorbelWick", Icon{1, 1, {1, 2, 3, 4}}, {*open}, true}));
    ASSERT_TRUE((*open)->set_text("打开"));
    EXPECT_EQ((*open)->text().value(), "打开");
    EXPECT_EQ(shell.tray()->spec.tooltip, "CorbelWick");
    shell.simulate_menu_event("open");
    shell.simulate_tray_event({TrayEventKind::double_click, MouseButton::right, ButtonState::up, "main"});
    shell.simulate_open_urls({"corbelwick://a", "corbelwick://b"});
    EXPECT_EQ(events, (std::vector<std::string>{"menu open", "tray main double", "open corbelwick://a",
                                                "open corbelwick://b"}));

    std::vector<bool> answers;
    shell.message_dialog({"CorbelWick", "Install?", DialogButtons::ok_cancel, DialogKind::info},
                         [&](bool ok) { answers.push_back(ok); });
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].message, "Install?");
    EXPECT_TRUE(shell.answer_dialog(0, false));
    EXPECT_FALSE(shell.answer_dialog(0, true));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST(MemoryShell, DirectoriesLocaleAndSetup) {
    MemoryShell shell;
    EXPECT_EQ(shell.data_dir().error().message, "unknown path");
    EXPECT_EQ(shell.config_dir().error().message, "unknown path");
    shell.set_data_dir("/tmp/data");
    EXPECT_EQ(shell.data_dir().value(), "/tmp/data");
    EXPECT_EQ(shell.system_locale(), std::nullopt);
    shell.set_system_locale("zh_TW.UTF-8");
    EXPECT_EQ(shell.system_locale(), "zh_TW.UTF-8");

    EXPECT_EQ(shell.run([] { return Result<void>(); }).value(), 0);
    auto failed = shell.run([]() -> Result<void> { return Error("unknown path"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "unknown path");
}

TEST(MemoryShell, PostedTasksWaitForTheMainThreadInOrder) {
    MemoryShell shell;
    std::vector<std::string> ran;
    std::thread worker([&] {
        shell.post([&] {
            ran.push_back("first");
            shell.post([&] { ran.push_back("posted by a task"); });
        });
        shell.post([&] { ran.push_back("second"); });
    });
    worker.join();
    ASSERT_TRUE(shell.wait_posted());
    EXPECT_TRUE(ran.empty()) << "nothing runs inside the poster's stack";
    EXPECT_EQ(shell.run_posted(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by a task"}));

    shell.post([&] { shell.exit(3); });
    EXPECT_EQ(shell.run([] { return Result<void>(); }).value(), 3) << "run() runs what was posted before it";
}

TEST(MemoryShell, FolderChoicesAreScriptedAndCancelWhenNoneIsLeft) {
    MemoryShell shell;
    shell.script_folder_choice(std::optional<std::string>("/home/me/project"));
    shell.script_folder_choice(Error("no display"));
    EXPECT_EQ(shell.choose_folder("Choose a working directory").value(), "/home/me/project");
    EXPECT_EQ(shell.choose_folder("Choose a working directory").error().message, "no display");
    EXPECT_EQ(shell.choose_folder("Choose a working directory").value(), std::nullopt);
    shell.fail("choose_folder", "the portal is gone");
    EXPECT_EQ(shell.choose_folder("Choose a working directory").error().message, "the portal is gone");
    EXPECT_EQ(shell.log(), (std::vector<std::string>{
                               "choose_folder Choose a working directory",
                               "choose_folder Choose a working directory",
                               "choose_folder Choose a working directory",
                               "choose_folder Choose a working directory failed"}));
}

TEST(EventListenerTable, ListenUnlistenPerWindow) {
    EventListenerTable table;
    auto a = table.listen("main", "e", 5);
    auto b = table.listen("main", "e", 6);
    auto c = table.listen("hub", "e", 5);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(table.listeners("main", "e"), (std::vector<PageListener>{{a, 5}, {b, 6}}));
    EXPECT_FALSE(table.unlisten("main", "e", c));
    EXPECT_TRUE(table.unlisten("main", "e", a));
    EXPECT_FALSE(table.unlisten("main", "e", a));
    EXPECT_EQ(table.listeners("main", "e"), (std::vector<PageListener>{{b, 6}}));
    table.clear_window("main");
    EXPECT_TRUE(table.listeners("main", "e").empty());
    EXPECT_EQ(table.listeners("hub", "e").size(), 1u);
    for (auto name : {"corbelwick:hub", "a/b_c-d", "X1"}) EXPECT_TRUE(EventListenerTable::is_valid_event_name(name));
    for (auto name : {"", "a b", "a.b", "ä", "a|b"}) EXPECT_FALSE(EventListenerTable::is_valid_event_name(name));
}

}  // namespace
}  // namespace corbelwick::platform
