#include "platform/gtk/event_loop.hpp"
#include "platform/gtk/main_thread.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace corbelwick::platform::gtk {
namespace {

// While the loop runs the termination signals go to the program's handler; once it has
// ended nothing would deliver them, so they end the process again as they do by default.
TEST(GtkEventLoopDeathTest, ATerminationSignalAfterTheLoopEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EXIT(
            {
                // The loop alone: no display, no accessibility bus that a loaded session
                // answers slowly.
                MainThread main;
                GtkEventLoop loop(main);
                int handled = 0;
                loop.set_termination_handler([&] {
                    ++handled;
                    loop.exit(0);
                });
                // Handled while the loop runs: the loop ends by the handler.
                auto ended = loop.run([&]() -> Result<void> {
                    std::raise(signal);
                    return {};
                });
                if (!ended || *ended != 0 || handled != 1) std::_Exit(3);
                std::raise(signal);
                std::_Exit(0);  // the signal was swallowed
            },
            ::testing::KilledBySignal(signal), "");
    }
}

}  // namespace
}  // namespace corbelwick::platform::gtk
