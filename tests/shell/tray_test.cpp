#include "shell/program_harness.hpp"
#include "shell/access/window_access.hpp"
#include "shell/settings/settings.hpp"
#include "shell/tray/tray.hpp"
#include "shell/tray/tray_locale.hpp"

#include "local_host/local_host.hpp"
#include "remote_host/remote_host.hpp"

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

using tray_locale::normalize_locale;

TEST(TrayLocale, NormalizesAnyLocaleTextOntoTheThreeLabelSets) {
    struct Case {
        char const* input;
        char const* expected;
    } const cases[] = {
        {"", "en"},           {"   ", "en"},         {" EN-us ", "en"},     {"en", "en"},
        {"fr-FR", "en"},      {"zhx", "en"},          {"C", "en"},           {"zh", "zh-CN"},
        {"ZH", "zh-CN"},      {"zh-SG", "zh-CN"},     {"zh_CN", "zh-CN"},    {"zh-cn", "zh-CN"},
        {"zh_CN.UTF-8", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"zh_Hant_HK", "zh-TW"}, {"zh-HK", "zh-TW"},
        {"zh-MO", "zh-TW"},   {"zh-TW", "zh-TW"},     {"zh-Hans-HK", "zh-TW"}, {"zh_TW.UTF-8", "zh-TW"},
        {"\xC2\xA0zh-hant\xE3\x80\x80", "zh-TW"},     {"zh-H\xE2\x84\xAA", "zh-TW"}, {"zh\xE2\x80\x8B", "en"},
    };
    for (auto const& c : cases) EXPECT_EQ(normalize_locale(c.input), c.expected) << "\"" << c.input << "\"";
}

TEST(TrayLocale, LabelsAreChosenByTheExactText) {
    EXPECT_EQ(tray_locale::labels_for("zh-TW").open, "打開 CorbelWick");
    EXPECT_EQ(tray_locale::labels_for("zh-CN").quit, "退出 CorbelWick");
    EXPECT_EQ(tray_locale::labels_for("zh-cn").open, "Open CorbelWick");
    for (auto locale : {"en", "zh-CN", "zh-TW", "fr"})
        EXPECT_EQ(tray_locale::labels_for(locale).update, "Check for Updates\xE2\x80\xA6");
}

std::vector<std::string> menu_texts(platform::MemoryShell const& shell) {
    std::vector<std::string> texts;
    auto tray = shell.tray();
    for (auto const& item : tray->spec.menu) texts.push_back(item->id() + "=" + item->text().value());
    return texts;
}

TEST(TrayAtStartUp, StoredLocaleTakenExactlyElseSystemLocaleElseEnglish) {
    struct Case {
        char const* name;
        std::optional<std::string> stored_file;
        std::optional<std::string> system_locale;
        char const* open_label;
    } const cases[] = {
        {"stored zh-TW", R"({"autostartRequested": false, "trayLocale": "zh-TW"})", "zh_CN.UTF-8", "打開 CorbelWick"},
        {"stored lower-case zh-cn", R"({"autostartRequested": false, "trayLocale": "zh-cn"})", "zh_TW", "Open CorbelWick"},
        {"stored fr", R"({"autostartRequested": false, "trayLocale": "fr"})", "zh_TW", "Open CorbelWick"},
        {"stored empty", R"({"autostartRequested": false, "trayLocale": ""})", "zh_TW", "Open CorbelWick"},
        {"system zh-Hant-TW", std::nullopt, "zh-Hant-TW", "打開 CorbelWick"},
        {"system zh_CN", R"({"autostartRequested": true, "trayLocale": null})", "zh_CN.UTF-8", "打开 CorbelWick"},
        {"file without autostart", R"({"trayLocale": "zh-TW"})", "zh_CN", "打开 CorbelWick"},
        {"nothing", std::nullopt, std::nullopt, "Open CorbelWick"},
    };
    for (auto const& c : cases) {
        testing::ProgramHarness harness;
        if (c.stored_file) harness.dirs.write("data/desktop-settings.json", *c.stored_file);
        harness.shell.set_system_locale(c.system_locale);
        harness.start();
        ASSERT_TRUE(harness.shell.tray()) << c.name;
        auto tray = *harness.shell.tray();
        EXPECT_EQ(tray.spec.id, "main");
        EXPECT_EQ(tray.spec.tooltip, "CorbelWick");
        EXPECT_TRUE(tray.spec.menu_on_left_click);
        EXPECT_EQ(tray.spec.icon, harness.context.default_window_icon);
        auto texts = menu_texts(harness.shell);
        ASSERT_EQ(texts.size(), 3u) << c.name;
        EXPECT_EQ(texts[0], "open=" + std::string(c.open_label)) << c.name;
        EXPECT_EQ(texts[1], "update=Check for Updates\xE2\x80\xA6") << c.name;
        EXPECT_TRUE(texts[2].starts_with("quit=")) << c.name;
    }
}

TEST(TrayActions, OpenAndIconClicksBringTheMainWindowBack) {
    testing::ProgramHarness harness;
    harness.start();
    auto main = harness.main();
    struct Case {
        char const* name;
        platform::TrayEvent event;
        bool focuses;
    } const cases[] = {
        {"left release", {platform::TrayEventKind::click, platform::MouseButton::left, platform::ButtonState::up, "main"}, true},
        {"left press", {platform::TrayEventKind::click, platform::MouseButton::left, platform::ButtonState::down, "main"}, false},
        {"right release", {platform::TrayEventKind::click, platform::MouseButton::right, platform::ButtonState::up, "main"}, false},
        {"middle release", {platform::TrayEventKind::click, platform::MouseButton::middle, platform::ButtonState::up, "main"}, false},
        {"right double", {platform::TrayEventKind::double_click, platform::MouseButton::right, platform::ButtonState::up, "main"}, true},
        {"enter", {platform::TrayEventKind::enter, platform::MouseButton::left, platform::ButtonState::up, "main"}, false},
        {"move", {platform::TrayEventKind::move, platform::MouseButton::left, platform::ButtonState::up, "main"}, false},
        {"leave", {platform::TrayEventKind::leave, platform::MouseButton::left, platform::ButtonState::up, "main"}, false},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(main->hide());
        main->set_minimized(true);
        harness.shell.simulate_tray_event(c.event);
        EXPECT_EQ(main->visible(), c.focuses) << c.name;
        EXPECT_EQ(!main->minimized(), c.focuses) << c.name;
    }
    ASSERT_TRUE(main->hide());
    harness.shell.simulate_menu_event("open");
    EXPECT_TRUE(main->visible());
    EXPECT_TRUE(main->focused());

    harness.shell.clear_log();
    harness.shell.simulate_menu_event("unknown");
    harness.shell.simulate_menu_event("update");
    EXPECT_TRUE(harness.shell.log().empty()) << "unknown ids do nothing; update without a service does nothing";
}

TEST(TrayActions, UpdateStartsThePluggedInFlow) {
    testing::ProgramHarness harness;
    int started = 0;
    ProgramOptions options;
    options.extensions.update_menu = [&](App const&) { ++started; };
    harness.start(std::move(options));
    harness.shell.simulate_menu_event("update");
    EXPECT_EQ(started, 1);
}

TEST(TrayActions, QuitDisconnectsSetsTheFlagAndExitsZero) {
    testing::ProgramHarness harness;
    auto& program = harness.start();
    auto remote = program.state().find<remote_host::RemoteHost>();
    ASSERT_TRUE(remote);
    auto before = remote->generation();
    EXPECT_FALSE(program.quitting());
    harness.shell.simulate_menu_event("quit");
    EXPECT_TRUE(remote->stopped());
    EXPECT_GT(remote->generation(), before);
    EXPECT_TRUE(program.quitting());
    EXPECT_EQ(harness.shell.exit_status(), 0);
}

class SyncTrayLocale : public ::testing::Test {
protected:
    SyncTrayLocale() { harness.start(); }
    // The page cannot reach the command (no permission names it), so the test calls the
    // handler the dispatcher holds, as an admitted call would.
    std::string sync(std::string const& locale, std::string const& page = "https://example.test/auth/login") {
        harness.main()->set_url_value(page);
        std::string answer = "<unanswered>";
        Responder responder("sync_tray_locale", [&](platform::IpcAnswer a) {
            answer = (a.ok ? "ok " : "error ") + (a.value.is_string() ? a.value.get<std::string>() : a.value.dump());
        });
        DispatchRequest request{"sync_tray_locale", {{"locale", locale}}, false, harness.main(), "main",
                                Url::parse(page).value()};
        EXPECT_TRUE(harness.program->dispatcher().dispatch(std::move(request), responder));
        return answer;
    }
    std::filesystem::path settings_file() const { return harness.dirs / "data" / "desktop-settings.json"; }
    testing::ProgramHarness harness;
};

TEST_F(SyncTrayLocale, RelabelsAndStoresTheNormalizedLocale) {
    EXPECT_EQ(sync(" zh_Hant_HK "), "ok null");
    EXPECT_EQ(menu_texts(harness.shell)[0], "open=打開 CorbelWick");
    EXPECT_EQ(menu_texts(harness.shell)[2], "quit=退出 CorbelWick");
    EXPECT_EQ(read_settings(settings_file()), (DesktopSettings{false, "zh-TW"}));
}

TEST_F(SyncTrayLocale, RefusesOtherPagesAndStopsAtTheFirstLabelFailure) {
    EXPECT_EQ(sync("zh-CN", "https://example.test/settings"), "error " + desktop_access_denied().message);
    harness.shell.fail("set_text quit", "the indicator went away");
    EXPECT_EQ(sync("zh-CN"), "error the indicator went away");
    EXPECT_EQ(menu_texts(harness.shell)[0], "open=打开 CorbelWick") << "a changed Open label stays changed";
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing is stored";
}

TEST_F(SyncTrayLocale, AFailedWriteIsAnsweredAndTheLocaleKeptInMemory) {
    std::filesystem::create_directories(settings_file());
    EXPECT_TRUE(sync("zh-CN").starts_with("error "));
    auto state = harness.program->state().find<DesktopState>();
    EXPECT_EQ(state->settings().tray_locale, "zh-CN");
}

}  // namespace
}  // namespace corbelwick::shell
