#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/user_environment.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace corbelwick::platform::gtk {
namespace {

struct QuoteCase {
    std::string_view path;
    std::string_view exec;
};

constexpr QuoteCase kQuotes[] = {
    {"/opt/CorbelWick/corbelwick", R"("/opt/CorbelWick/corbelwick")"},
    {"/home/a b/corbelwick", R"("/home/a b/corbelwick")"},
    {"/x/100%/c", R"("/x/100%%/c")"},
    {"/x/$HOME/`id`/\"q\"", R"("/x/\\$HOME/\\`id\\`/\\"q\\"")"},
    {"/x/back\\slash", R"("/x/back\\\\slash")"},
};

TEST(DesktopEntry, ExecArgumentsAreQuotedSoTheDesktopPassesThemUnchanged) {
    for (auto const& c : kQuotes) {
        SCOPED_TRACE(c.path);
        auto quoted = desktop_exec_argument(c.path);
        ASSERT_TRUE(quoted);
        EXPECT_EQ(*quoted, c.exec);
    }
    EXPECT_FALSE(desktop_exec_argument("/x/line\nExec=/bin/evil"));
}

TEST(DesktopEntry, IsWrittenOnceAndMadeTheSchemesDefaultHandler) {
    test_support::TempDir home;
    auto data = home.path() / "data";
    auto config = home.path() / "config";
    std::filesystem::create_directories(config);
    // GIO reads its directories from the process environment (once): set it first.
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
    // The desktop ignores an entry whose program does not exist.
    auto make_program = [&](std::string const& folder) {
        auto dir = home.path() / folder;
        std::filesystem::create_directories(dir);
        auto program = dir / "corbelwick";
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program.string();
    };
    DesktopEntrySpec spec{"tamarox.corbelwick", "CorbelWick", "corbelwick", make_program("corbel wick")};

    auto path = register_scheme_handler(spec, system_environment());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, data / "applications" / "tamarox.corbelwick.desktop");
    auto text = test_support::read_file(*path);
    EXPECT_NE(text.find("Exec=\"" + spec.executable + "\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/corbelwick;\n"), std::string::npos);
    EXPECT_NE(test_support::read_file(config / "mimeapps.list").find("x-scheme-handler/corbelwick=tamarox.corbelwick.desktop"),
              std::string::npos);

    // Unchanged: the file is left alone (same inode, no rewrite).
    struct stat before {};
    ASSERT_EQ(::stat(path->c_str(), &before), 0);
    ASSERT_TRUE(register_scheme_handler(spec, system_environment()));
    struct stat after {};
    ASSERT_EQ(::stat(path->c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Stale (the program moved): replaced.
    spec.executable = make_program("moved");
    ASSERT_TRUE(register_scheme_handler(spec, system_environment()));
    EXPECT_NE(test_support::read_file(*path).find("Exec=\"" + spec.executable + "\" %u\n"), std::string::npos);
}

// From an AppImage the entry is the program's place in the menus: it shows, names its
// icon and the window class GTK gives (the identifier), and TryExec drops it once the
// image is gone. Otherwise it stays a hidden link handler.
TEST(DesktopEntry, FromAnAppImageItIsALauncherWithTheIconOtherwiseAHiddenLinkHandler) {
    DesktopEntrySpec spec{"tamarox.corbelwick", "CorbelWick", "corbelwick", "/home/a b/Apps/Corbel\\Wick.AppImage", true};
    auto launcher = desktop_entry_text(spec);
    ASSERT_TRUE(launcher);
    for (auto const* line : {"Exec=\"/home/a b/Apps/Corbel\\\\\\\\Wick.AppImage\" %u\n",
                             "TryExec=/home/a b/Apps/Corbel\\\\Wick.AppImage\n", "Icon=tamarox.corbelwick\n",
                             "StartupWMClass=tamarox.corbelwick\n", "Categories=Network;\n",
                             "MimeType=x-scheme-handler/corbelwick;\n"})
        EXPECT_NE(launcher->find(line), std::string::npos) << line << "\n" << *launcher;
    EXPECT_EQ(launcher->find("NoDisplay"), std::string::npos);

    spec.launcher = false;
    auto handler = desktop_entry_text(spec);
    ASSERT_TRUE(handler);
    EXPECT_NE(handler->find("NoDisplay=true\n"), std::string::npos);
    EXPECT_EQ(handler->find("TryExec"), std::string::npos);
    EXPECT_EQ(handler->find("Icon="), std::string::npos);
}

TEST(DesktopEntry, TheBundledIconGoesIntoTheUsersThemeUnderTheEntrysName) {
    test_support::TempDir home;
    auto bundled = home.path() / "AppDir" / "usr" / "share" / "icons" / "hicolor";
    for (auto const* size : {"32x32", "256x256"}) {
        std::filesystem::create_directories(bundled / size / "apps");
        std::ofstream(bundled / size / "apps" / "corbelwick.png") << "png " << size;
    }
    std::filesystem::create_directories(bundled / "64x64" / "apps");  // a size without the icon
    auto environment = fixed_environment({{"XDG_DATA_HOME", (home.path() / "data").string()}});

    auto installed = install_icons(bundled, "corbelwick", "tamarox.corbelwick", environment);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(*installed, 2);
    auto theme = home.path() / "data" / "icons" / "hicolor";
    EXPECT_EQ(test_support::read_file(theme / "256x256" / "apps" / "tamarox.corbelwick.png"), "png 256x256");
    EXPECT_EQ(test_support::read_file(theme / "32x32" / "apps" / "tamarox.corbelwick.png"), "png 32x32");
    EXPECT_FALSE(std::filesystem::exists(theme / "64x64"));

    // A newer image's icon replaces the old one.
    std::ofstream(bundled / "32x32" / "apps" / "corbelwick.png", std::ios::trunc) << "new";
    ASSERT_TRUE(install_icons(bundled, "corbelwick", "tamarox.corbelwick", environment));
    EXPECT_EQ(test_support::read_file(theme / "32x32" / "apps" / "tamarox.corbelwick.png"), "new");
}

struct LocaleCase {
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::string> locale;
};

TEST(UserEnvironment, TheLocaleComesFromTheFirstSetVariable) {
    LocaleCase const cases[] = {
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, "fr_FR.UTF-8"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, "de_DE"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh_TW.UTF-8"},
        {{{"LC_ALL", "C"}, {"LANG", "en_US"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (auto const& c : cases) {
        XdgUserEnvironment user(fixed_environment(c.variables), "tamarox.corbelwick");
        EXPECT_EQ(user.system_locale(), c.locale);
    }
}

}  // namespace
}  // namespace corbelwick::platform::gtk
