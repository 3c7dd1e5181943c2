#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray.hpp"
#include "support/temp_dir.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>

namespace corbelwick::platform::gtk {
namespace {

std::vector<std::string> icon_search_path() {
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
    std::vector<std::string> out(path, path + count);
    g_strfreev(path);
    return out;
}

// With no StatusNotifier host on the session bus (as here) the indicator falls back to
// a status icon, whose set-up looks for the icon folder on the default icon theme's path
// and reads past the end of that list when the folder is not on it.
TEST(GtkTray, WithoutAStatusNotifierHostTheIconFolderIsOnTheIconPathBeforeTheFallback) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test_support::TempDir runtime;
    auto dir = runtime.path() / "icons";
    MainThread main;
    GtkTray tray(main, dir);
    auto quit = tray.create_menu_item("quit", "Quit");
    ASSERT_TRUE(quit);
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "CorbelWick";
    spec.icon = Icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)};
    spec.menu = {*quit};
    ASSERT_TRUE(tray.create_tray(spec));

    auto path = icon_search_path();
    EXPECT_EQ(std::count(path.begin(), path.end(), dir.string()), 1) << "icon folder not on the icon theme's path";
    // The fallback comes from the main loop a moment later; the program goes on running.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    path = icon_search_path();
    EXPECT_EQ(std::count(path.begin(), path.end(), dir.string()), 1);
}

}  // namespace
}  // namespace corbelwick::platform::gtk
