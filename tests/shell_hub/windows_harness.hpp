#pragma once
// The whole program on the in-memory desktop with the hub and preview windows plugged
// in, one 1440x875 work area (at 0,25) and the main window's frame at (200,60), 1200x800.

#include "shell/windows/hub/plug.hpp"
#include "shell/program_harness.hpp"

#include <gtest/gtest.h>

namespace corbelwick::hub_window::testing {

inline platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                 double scale = 1.0) {
    return {"monitor", {x, y}, {width, height}, scale};
}

struct WindowsHarness : shell::testing::ProgramHarness {
    WindowsHarness() {
        shell.set_monitors({monitor(0, 25, 1440, 875)}, 0);
        shell::ProgramOptions options;
        plug_windows(options.extensions);
        start(std::move(options));
        auto window = main();
        window->set_outer_position_value({200, 60});
        window->set_sizes({1200, 770}, 30);
        window->set_url_value("https://example.test/dashboard/chat");
        shell.clear_log();
    }

    // A hub window at its page, built directly (not through the hub's own commands).
    std::shared_ptr<platform::MemoryWindow> add_hub(std::string const& url = "https://example.test/dashboard/hub-window") {
        platform::WindowSpec spec;
        spec.config.label = "hub";
        spec.config.url = platform::WindowUrl::external(url);
        EXPECT_TRUE(shell.create_window(std::move(spec)));
        return shell.window("hub");
    }
};

}  // namespace corbelwick::hub_window::testing
