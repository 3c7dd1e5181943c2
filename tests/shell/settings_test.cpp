#include "shell/program_harness.hpp"
#include "shell/desktop/desktop_commands.hpp"
#include "shell/settings/settings.hpp"
#include "shell/access/window_access.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace corbelwick::shell {
namespace {

using test_support::TempDir;

struct ReadCase {
    char const* name;
    std::string bytes;
    DesktopSettings expected;
};

DesktopSettings settings(bool autostart, std::optional<std::string> locale = std::nullopt) {
    return {autostart, std::move(locale)};
}

TEST(DesktopSettingsReader, ReadsStrictlyAndFallsBackToTheDefaultsWhole) {
    ReadCase const cases[] = {
        {"object", R"({"autostartRequested": true, "trayLocale": "zh-TW"})", settings(true, "zh-TW")},
        {"null locale", R"({"autostartRequested": true, "trayLocale": null})", settings(true)},
        {"absent locale", R"({"autostartRequested": true})", settings(true)},
        {"empty locale stays", R"({"autostartRequested": false, "trayLocale": ""})", settings(false, "")},
        {"other keys ignored", R"({"x": [1], "autostartRequested": true, "trayLocale": "fr"})", settings(true, "fr")},
        {"array form", R"([true, "zh-TW"])", settings(true, "zh-TW")},
        {"array with null", "[false, null]", settings(false)},
        {"white space after", "{\"autostartRequested\": true}\n\t ", settings(true)},
        {"only a locale", R"({"trayLocale": "zh-TW"})", settings(false)},
        {"autostart twice", R"({"autostartRequested": true, "autostartRequested": true})", settings(false)},
        {"locale twice", R"({"autostartRequested": true, "trayLocale": "a", "trayLocale": "b"})", settings(false)},
        {"text after", R"({"autostartRequested": true} x)", settings(false)},
        {"two values", R"({"autostartRequested": true}{})", settings(false)},
        {"byte-order mark", "\xEF\xBB\xBF{\"autostartRequested\": true}", settings(false)},
        {"autostart as text", R"({"autostartRequested": "true", "trayLocale": "fr"})", settings(false)},
        {"autostart as number", R"({"autostartRequested": 1})", settings(false)},
        {"locale as number", R"({"autostartRequested": true, "trayLocale": 5})", settings(false)},
        {"array of one", "[true]", settings(false)},
        {"array of three", R"([true, "fr", null])", settings(false)},
        {"array wrong order", R"(["fr", true])", settings(false)},
        {"a number", "1", settings(false)},
        {"empty file", "", settings(false)},
        {"invalid UTF-8", "{\"autostartRequested\": true, \"trayLocale\": \"\xFF\"}", settings(false)},
    };
    TempDir dir;
    for (auto const& c : cases) {
        dir.write("desktop-settings.json", c.bytes);
        EXPECT_EQ(read_settings(dir / "desktop-settings.json"), c.expected) << c.name;
        EXPECT_EQ(test_support::read_all(dir / "desktop-settings.json"), c.bytes) << c.name << ": reading never rewrites";
    }
}

TEST(DesktopSettingsReader, MissingFifoAndDirectoryGiveTheDefaultsWithoutBlocking) {
    TempDir dir;
    EXPECT_EQ(read_settings(dir / "missing.json"), DesktopSettings{});
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    EXPECT_EQ(read_settings(dir / "fifo.json"), DesktopSettings{});
    dir.mkdir("directory.json");
    EXPECT_EQ(read_settings(dir / "directory.json"), DesktopSettings{});
    dir.write("huge.json", "{\"autostartRequested\": true, \"x\": \"" + std::string(100000, 'a') + "\"}");
    EXPECT_EQ(read_settings(dir / "huge.json"), DesktopSettings{});
}

TEST(DesktopSettingsWriter, WritesTheFixedFormAndReplacesTheFileWhole) {
    TempDir dir;
    auto path = dir / "nested" / "desktop-settings.json";
    ASSERT_TRUE(write_settings(path, settings(true, "zh-TW")));
    EXPECT_EQ(test_support::read_all(path), "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"zh-TW\"\n}");
    ASSERT_TRUE(write_settings(path, settings(false)));
    EXPECT_EQ(test_support::read_all(path), "{\n  \"autostartRequested\": false,\n  \"trayLocale\": null\n}");
    EXPECT_EQ(read_settings(path), settings(false));
    EXPECT_EQ(settings_text(settings(true, "a\"b")), "{\n  \"autostartRequested\": true,\n  \"trayLocale\": \"a\\\"b\"\n}");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

TEST(DesktopSettingsWriter, AFailedWriteAnswersTheIoTextAndLeavesNothingBehind) {
    TempDir dir;
    dir.write("blocker", "not a directory");
    auto failed = write_settings(dir / "blocker" / "desktop-settings.json", settings(true));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("(os error "), std::string::npos) << failed.error().message;

    // A directory in the file's place cannot be replaced; nothing changes.
    dir.mkdir("taken/desktop-settings.json");
    EXPECT_FALSE(write_settings(dir / "taken" / "desktop-settings.json", settings(false)));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken" / "desktop-settings.json"));
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(dir / "taken")) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

class AutostartCommands : public ::testing::Test {
protected:
    AutostartCommands() {
        harness.start();
        harness.main()->simulate_navigation("https://example.test/dashboard/settings");
    }
    std::filesystem::path settings_file() const { return harness.dirs / "data" / "desktop-settings.json"; }
    testing::ProgramHarness harness;
};

TEST_F(AutostartCommands, NoFileMeansNotRequestedAndNeverSupported) {
    EXPECT_EQ(harness.call("get_autostart"),
              std::string(R"(ok {"enabled":false,"requested":false,"supported":false,"reason":")") +
                  std::string(kAutostartUnsupportedReason) + "\"}");
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "reading creates nothing";
}

TEST_F(AutostartCommands, SetStoresTheRequestWithTheLocaleAndAnswersTheSavedReason) {
    ASSERT_TRUE(write_settings(settings_file(), settings(false, "zh-TW")));
    // The running program's settings are those read at start-up (none), so the stored
    // locale written behind its back is replaced.
    EXPECT_EQ(harness.call("set_autostart", {{"input", {{"enabled", true}}}}),
              std::string(R"(ok {"enabled":false,"requested":true,"supported":false,"reason":")") +
                  std::string(kAutostartSavedReason) + "\"}");
    EXPECT_EQ(test_support::read_all(settings_file()), "{\n  \"autostartRequested\": true,\n  \"trayLocale\": null\n}");
    EXPECT_EQ(harness.call("set_autostart", {{"input", nlohmann::json::array({false})}}).substr(0, 46),
              R"(ok {"enabled":false,"requested":false,"support)");
    EXPECT_EQ(read_settings(settings_file()), settings(false));
}

TEST_F(AutostartCommands, AFailedWriteAnswersItsTextAndKeepsTheRequestInMemory) {
    // The settings file's place is taken by a directory: the atomic rename cannot replace it.
    std::filesystem::create_directories(settings_file());
    auto answer = harness.call("set_autostart", {{"input", {{"enabled", true}}}});
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_TRUE(harness.call("get_autostart").starts_with(R"(ok {"enabled":false,"requested":true)"));
}

TEST_F(AutostartCommands, OnlyTheDashboardMayAsk) {
    harness.main()->simulate_navigation("https://example.test/auth/login");
    EXPECT_EQ(harness.call("get_autostart"), "error " + desktop_access_denied().message);
    EXPECT_EQ(harness.call("set_autostart", {{"input", {{"enabled", true}}}}), "error " + desktop_access_denied().message);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(AutostartCommands, DesktopInfoNamesTheRealPlatformAlsoFromSignInPages) {
    harness.main()->simulate_navigation("https://example.test/auth/login");
    auto answer = harness.call("desktop_info");
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    auto info = nlohmann::ordered_json::parse(answer.substr(3));
    std::vector<std::string> keys;
    for (auto const& [key, value] : info.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "isNative", "isDesktop", "platform", "arch", "appName",
                                              "appVersion", "shellVersion", "updaterProtocolVersion"}));
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_EQ(info["kind"], "desktop");
    EXPECT_EQ(info["appVersion"], harness.context.package.version.to_string());
    EXPECT_EQ(info["updaterProtocolVersion"], 1);
#if defined(__x86_64__)
    EXPECT_EQ(info["arch"], "x86_64");
#endif
}

}  // namespace
}  // namespace corbelwick::shell
