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
