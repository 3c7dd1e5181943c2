#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corbelwick::platform::gtk {
namespace {

// Runs the default main context on this thread until `done`.
void iterate_until(std::function<bool()> const& done) {
    test_support::wait_until([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        return done();
    });
}

TEST(MainThread, CallsFromOtherThreadsRunOnTheMainThreadAndCallsOnItRunAtOnce) {
    MainThread main;
    std::thread::id ran_on;
    std::atomic<bool> finished{false};
    int value = 0;
    std::thread worker([&] {
        value = main.call([&] {
            ran_on = std::this_thread::get_id();
            // A call made on the main thread from inside a marshalled one must not wait.
            return main.call([] { return 41; }, -1) + 1;
        }, -1);
        finished = true;
    });
    iterate_until([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThread, PostedTasksRunLaterInOrder) {
    MainThread main;
    std::vector<int> order;
    main.post([&] { order.push_back(1); });
    main.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());  // never inside the caller's own stack
    iterate_until([&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThread, OnceTheLoopHasEndedWaitingCallersGetTheirFallback) {
    MainThread main;
    std::atomic<int> answer{0};
    std::thread waiting([&] { answer = main.call([] { return 1; }, -1); });
    // The call is queued but the loop never runs it: the end of the loop releases it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    main.stop();
    waiting.join();
    EXPECT_EQ(answer, -1);
    std::thread later([&] { answer = main.call([] { return 2; }, -2); });
    later.join();
    EXPECT_EQ(answer, -2);
    // The dropped task does not run when the context is iterated after all.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(answer, -2);
}

TEST(TrayIcon, IsWrittenAsAPngOfItsPixels) {
    test_support::TempDir runtime;
    Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        icon.rgba[i] = 0x22;
        icon.rgba[i + 1] = std::uint8_t(i / 128);
        icon.rgba[i + 2] = 0x66;
        icon.rgba[i + 3] = 0xFF;
    }
    auto dir = runtime.path() / "tamarox.corbelwick";
    ASSERT_TRUE(write_icon_png(icon, dir, "main-tray"));
    GError* error = nullptr;
    GdkPixbuf* read = gdk_pixbuf_new_from_file((dir / "main-tray.png").c_str(), &error);
    ASSERT_NE(read, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(read), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(read), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(read));
    auto const* pixels = gdk_pixbuf_get_pixels(read);
    int stride = gdk_pixbuf_get_rowstride(read);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(pixels[y * stride + x * 4 + c], icon.rgba[(y * 32 + x) * 4 + c]) << x << "," << y;
    g_object_unref(read);
    struct stat status {};
    ASSERT_EQ(::stat(dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    Icon wrong{32, 32, std::vector<std::uint8_t>(10)};
    EXPECT_FALSE(write_icon_png(wrong, dir, "bad"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
}

}  // namespace
}  // namespace corbelwick::platform::gtk
