#include "platform/gtk/bundled_webkit.hpp"

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corbelwick::platform::gtk {
namespace {

// An AppImage's layout: the program in usr/bin, its WebKit's helpers in
// usr/lib/webkit2gtk-4.1; the helper here writes down how it was started.
struct BundleLayout {
    test_support::TempDir root;
    std::filesystem::path program = root.path() / "usr" / "bin" / "corbelwick";
    std::filesystem::path helpers = root.path() / "usr" / "lib" / "webkit2gtk-4.1";
    std::filesystem::path record = root.path() / "started";

    BundleLayout() {
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "program";
        std::filesystem::create_directories(helpers);
        std::ofstream(helpers / "WebKitWebProcess")
            << "#!/bin/sh\necho \"$0 $1 $LD_LIBRARY_PATH\" > '" << record.string() << "'\n";
        std::filesystem::permissions(helpers / "WebKitWebProcess", std::filesystem::perms(0755));
    }
};

void run(gchar const* const* argv, GSubprocessLauncher* launcher) {
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    ASSERT_TRUE(process) << (error ? error->message : "");
    EXPECT_TRUE(g_subprocess_wait_check(process, nullptr, nullptr));
    g_object_unref(process);
}

TEST(BundledWebKit, AStartOfTheSystemsHelperRunsTheBundledOneWithTheBundledLibraries) {
    BundleLayout layout;
    auto bundled = bundled_webkit_beside(layout.program);
    ASSERT_TRUE(bundled);
    use_bundled_webkit(*bundled);

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    gchar const* helper[] = {CORBELWICK_WEBKIT_HELPER_DIR "/WebKitWebProcess", "7", nullptr};
    run(helper, launcher);
    g_object_unref(launcher);
    EXPECT_EQ(test_support::read_file(layout.record),
              (layout.helpers / "WebKitWebProcess").string() + " 7 " + (layout.root.path() / "usr" / "lib").string() + "\n");

    // Any other start goes to GIO as it is, without the bundle's library path.
    launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    auto other = "echo \"$LD_LIBRARY_PATH\" > '" + layout.record.string() + "'";
    gchar const* shell[] = {"/bin/sh", "-c", other.c_str(), nullptr};
    run(shell, launcher);
    g_object_unref(launcher);
    EXPECT_EQ(test_support::read_file(layout.record).find(layout.root.path().string()), std::string::npos);

    // The bundle's variables stay with the program: an application it launches lacks them.
    GAppLaunchContext* context = g_app_launch_context_new();
    keep_bundle_to_itself(context);
    gchar** environment = g_app_launch_context_get_environment(context);
    EXPECT_FALSE(g_environ_getenv(environment, "WEBKIT_INJECTED_BUNDLE_PATH"));
    EXPECT_FALSE(g_environ_getenv(environment, "GIO_EXTRA_MODULES"));
    g_strfreev(environment);
    g_object_unref(context);
}

TEST(BundledWebKit, AProgramWithoutHelpersBesideItUsesTheSystemsWebKit) {
    test_support::TempDir root;
    EXPECT_FALSE(bundled_webkit_beside(root.path() / "bin" / "corbelwick"));
    EXPECT_FALSE(bundled_webkit_beside("/proc/self/exe"));
}

}  // namespace
}  // namespace corbelwick::platform::gtk
