#include "updater/policy/preferences.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace corbelwick::updater::preferences {
namespace {

using test_support::read_all;
using TestDir = test_support::TempDir;
using test_support::write_all;

Version version(char const* text) { return parse_version(text).value(); }

constexpr char const* kValidFile = R"({
  "schemaVersion": 1,
  "channel": "preview",
  "autoCheck": false,
  "autoDownload": true,
  "snoozedCandidate": "[\"preview\"]",
  "snoozedUntil": 1700000000,
  "expectedVersion": null
})";

TEST(Preferences, WritesThePrettyAndCompactForms) {
    Preferences prefs = Preferences::defaults(version("0.3.0-rc.8"));
    EXPECT_EQ(prefs.pretty(), R"({
  "schemaVersion": 1,
  "channel": "preview",
  "autoCheck": true,
  "autoDownload": true,
  "snoozedCandidate": null,
  "snoozedUntil": 0,
  "expectedVersion": null
})");
    EXPECT_EQ(prefs.compact(),
              R"({"schemaVersion":1,"channel":"preview","autoCheck":true,"autoDownload":true,)"
              R"("snoozedCandidate":null,"snoozedUntil":0,"expectedVersion":null})");
    EXPECT_EQ(Preferences::defaults(version("1.0.0")).channel, policy::Channel::stable);
    EXPECT_EQ(parse_preferences(prefs.pretty()).value(), prefs);
}

TEST(Preferences, ParsesStrictly) {
    struct Case {
        char const* name;
        std::string text;
        char const* error_part;  // nullptr: parses
    };
    Case const cases[] = {
        {"valid", kValidFile, nullptr},
        {"other order",
         R"({"expectedVersion":null,"snoozedUntil":0,"snoozedCandidate":null,"autoDownload":true,"autoCheck":true,"channel":"stable","schemaVersion":1})",
         nullptr},
        {"optional members absent",
         R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoDownload":true,"snoozedUntil":0})", nullptr},
        {"snoozedUntil missing", R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoDownload":true})",
         "snoozedUntil"},
        {"channel missing", R"({"schemaVersion":1,"autoCheck":true,"autoDownload":true,"snoozedUntil":0})",
         "channel"},
        {"eighth member",
         R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoDownload":true,"snoozedUntil":0,"extra":1})",
         "extra"},
        {"repeated member",
         R"({"schemaVersion":1,"channel":"stable","autoCheck":true,"autoCheck":true,"autoDownload":true,"snoozedUntil":0})",
         "autoCheck"},
        {"array of seven", R"([1,"stable",true,false,null,0,"1.0.0"])", nullptr},
        {"array of six", R"([1,"stable",true,false,null,0])", "7"},
        {"array of eight", R"([1,"stable",true,false,null,0,null,null])", "7"},
        {"empty file", "", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + std::string(kValidFile), ""},
        {"text after the value", std::string(kValidFile) + "x", ""},
        {"blanks around", " \t\r\n" + std::string(kValidFile) + "\n ", nullptr},
        {"schemaVersion -1", R"([-1,"stable",true,true,null,0,null])", "schemaVersion"},
        {"schemaVersion 1.0", R"([1.0,"stable",true,true,null,0,null])", "schemaVersion"},
        {"schemaVersion 2^32", R"([4294967296,"stable",true,true,null,0,null])", "schemaVersion"},
        {"snoozedUntil 1e3", R"([1,"stable",true,true,null,1e3,null])", "snoozedUntil"},
        {"channel Stable", R"([1,"Stable",true,true,null,0,null])", "channel"},
        {"boolean as number", R"([1,"stable",1,true,null,0,null])", "autoCheck"},
        {"candidate as number", R"([1,"stable",true,true,5,0,null])", "snoozedCandidate"},
        {"a string", R"("preferences")", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto prefs = parse_preferences(c.text);
        if (!c.error_part) {
            EXPECT_TRUE(prefs) << (prefs ? "" : prefs.error().message);
        } else {
            ASSERT_FALSE(prefs);
            EXPECT_NE(prefs.error().message.find(c.error_part), std::string::npos) << prefs.error().message;
        }
    }
}

TEST(Preferences, LoadCreatesDefaultsInAMissingDirectory) {
    TestDir dir;
    auto path = dir / "config/nested/updater-preferences.json";
    LoadOutcome outcome = load_preferences(path, version("0.3.0-rc.8"));
    ASSERT_TRUE(outcome.preferences);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.preferences->channel, policy::Channel::preview);
    EXPECT_EQ(read_all(path), outcome.preferences->pretty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(Preferences, LoadOutcomesAndTheFileIsNeverRewrittenWhenInvalid) {
    struct Case {
        char const* name;
        std::string content;
        bool available;
        char const* error;  // exact text, nullptr when none
        bool rewritten;
    };
    Preferences expecting = Preferences::defaults(version("1.2.0"));
    auto with_expected = [&](char const* expected) {
        Preferences p = expecting;
        p.expected_version = expected;
        return p.pretty();
    };
    Case const cases[] = {
        {"loaded", expecting.pretty(), true, nullptr, false},
        {"schema 2", R"([2,"stable",true,true,null,0,null])", false, "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED", false},
        {"schema 0", R"([0,"stable",true,true,null,0,null])", false, "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED", false},
        {"invalid", "{", false, nullptr, false},
        {"expected equals running", with_expected("1.2.0"), true, nullptr, true},
        {"expected older than running", with_expected("1.1.9"), true, nullptr, true},
        {"expected newer than running", with_expected("1.3.0"), true, "UPDATE_NOT_APPLIED: expected 1.3.0", false},
        {"expected not a version", with_expected("next"), true, "UPDATE_NOT_APPLIED: expected next", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        auto path = dir / "updater-preferences.json";
        write_all(path, c.content);
        LoadOutcome outcome = load_preferences(path, version("1.2.0"));
        EXPECT_EQ(outcome.preferences.has_value(), c.available);
        if (c.error) {
            EXPECT_EQ((outcome.error ? outcome.error->message : ""), c.error);
        } else if (!c.available) {
            ASSERT_TRUE(outcome.error);
            EXPECT_TRUE(outcome.error->message.starts_with("UPDATE_PREFERENCES_INVALID: "));
        } else {
            EXPECT_FALSE(outcome.error);
        }
        if (c.rewritten) {
            EXPECT_FALSE(outcome.preferences->expected_version);
            EXPECT_EQ(read_all(path), outcome.preferences->pretty());
        } else {
            EXPECT_EQ(read_all(path), c.content);
        }
    }
}

TEST(Preferences, LoadReportsAnUnreadableFile) {
    TestDir dir;
    auto path = dir / "updater-preferences.json";
    std::filesystem::create_directory(path);
    LoadOutcome outcome = load_preferences(path, version("1.0.0"));
    EXPECT_FALSE(outcome.preferences);
    EXPECT_EQ((outcome.error ? outcome.error->message : ""), "UPDATE_PREFERENCES_READ_FAILED: Is a directory (os error 21)");
}

TEST(Preferences, LoadDoesNotWaitOnAFifoInTheFilesPlace) {
    TestDir dir;
    auto path = dir / "updater-preferences.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    LoadOutcome outcome = load_preferences(path, version("1.0.0"));
    EXPECT_FALSE(outcome.preferences);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->message.starts_with("UPDATE_PREFERENCES_INVALID: ")) << outcome.error->message;
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(Preferences, LoadStopsReadingAtTheSizeCap) {
    // An endless device linked in the file's place, or a file far larger than any record
    // a save writes, is refused instead of being read into memory without end.
    struct Case {
        char const* name;
        std::function<void(std::filesystem::path const&)> arrange;
        char const* error_start;
    };
    Case const cases[] = {
        {"link to an endless device",
         [](auto const& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "UPDATE_PREFERENCES_READ_FAILED: File too large"},
        {"one byte over the cap",
         [](auto const& path) {
             write_all(path, "");
             std::filesystem::resize_file(path, kMaxFileBytes + 1);
         },
         "UPDATE_PREFERENCES_READ_FAILED: File too large"},
        {"exactly the cap is read", [](auto const& path) {
             write_all(path, "");
             std::filesystem::resize_file(path, kMaxFileBytes);
         },
         "UPDATE_PREFERENCES_INVALID: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        auto path = dir / "updater-preferences.json";
        c.arrange(path);
        LoadOutcome outcome = load_preferences(path, version("1.0.0"));
        EXPECT_FALSE(outcome.preferences);
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->message.starts_with(c.error_start)) << outcome.error->message;
        // Left as it was: nothing written beside it or in its place.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    TestDir dir;
    auto link = dir / "updater-preferences.json";
    std::filesystem::create_symlink("/dev/zero", link);
    load_preferences(link, version("1.0.0"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(Preferences, SaveFailuresLeaveTheOldFileAndNoTemporaryFile) {
    TestDir dir;
    Preferences prefs = Preferences::defaults(version("1.0.0"));
    EXPECT_EQ(prefs.save("updater-preferences.json").error().message,
              "UPDATE_PREFERENCES_WRITE_FAILED: Missing preferences directory");

    // A directory in the target's place makes the rename fail after the temporary file
    // was written.
    auto blocked = dir / "updater-preferences.json";
    std::filesystem::create_directory(blocked);
    write_all(blocked / "keep", "x");
    auto failed = prefs.save(blocked);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("UPDATE_PREFERENCES_WRITE_FAILED: "));
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"updater-preferences.json"});

    // A parent that is a file cannot be created.
    write_all(dir / "file", "x");
    EXPECT_TRUE(prefs.save(dir / "file/updater-preferences.json")
                    .error()
                    .message.starts_with("UPDATE_PREFERENCES_WRITE_FAILED: "));
}

TEST(Preferences, SaveReplacesTheFileWithoutATrailingNewline) {
    TestDir dir;
    auto path = dir / "updater-preferences.json";
    write_all(path, "old");
    ::chmod(path.c_str(), 0644);
    Preferences prefs = Preferences::defaults(version("1.0.0"));
    prefs.snoozed_candidate = "\"quoted\" \x01";
    ASSERT_TRUE(prefs.save(path));
    std::string text = read_all(path);
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find(R"("snoozedCandidate": "\"quoted\" \u0001")"), std::string::npos) << text;
    EXPECT_EQ(parse_preferences(text).value(), prefs);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corbelwick::updater::preferences
