#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/tray.hpp"
#include "scripted_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <functional>

// Closing the main window hides it only where the tray is shown; the tray learns that
// from the watcher's signals and answers, and never waits for the watcher when asked.
// Each case plays the session's watcher, so they take the bus's watcher lock.

namespace corbelwick::platform::gtk {
namespace {

using test::ScriptedWatcher;

// Runs the main context, where both the tray and the watcher are served, until `done`.
bool settles(std::function<bool()> const& done) {
    return test_support::wait_until([&] {
        test::run_pending();
        return done();
    });
}

class GtkTrayHosts : public ::testing::Test {
protected:
    test_support::TempDir runtime_;
    MainThread main_;
};

TEST_F(GtkTrayHosts, AWatcherThatNeverAnswersLeavesTheDecisionToTheHostSignalsSeen) {
    ScriptedWatcher watcher(ScriptedWatcher::Answers::held, false);
    ASSERT_TRUE(watcher.serving()) << "another watcher holds the name";
    GtkTray tray(main_, runtime_.path() / "icons");
    ASSERT_TRUE(settles([&] { return watcher.reads() == 1; }));
    EXPECT_FALSE(tray.is_shown()) << "a host counted before anything was heard of one";

    watcher.register_host();
    EXPECT_TRUE(settles([&] { return tray.is_shown(); })) << "the host's signal was not taken";
    watcher.unregister_host(false);
    EXPECT_TRUE(settles([&] { return !tray.is_shown(); })) << "the host's leaving was not taken";
    // Another host might remain, so it asks again; asking whether the tray shows never does.
    EXPECT_TRUE(settles([&] { return watcher.reads() == 2; }));
    EXPECT_FALSE(tray.is_shown());
    EXPECT_EQ(watcher.reads(), 2);
}

TEST_F(GtkTrayHosts, HostsRegisteringAndLeavingAfterTheStartFlipWhetherTheTrayIsShown) {
    ScriptedWatcher watcher(ScriptedWatcher::Answers::at_once, false);
    ASSERT_TRUE(watcher.serving()) << "another watcher holds the name";
    GtkTray tray(main_, runtime_.path() / "icons");
    ASSERT_TRUE(settles([&] { return watcher.reads() == 1; }));
    EXPECT_FALSE(tray.is_shown());

    watcher.register_host();
    EXPECT_TRUE(settles([&] { return tray.is_shown(); })) << "a host registered";
    watcher.unregister_host(false);
    EXPECT_TRUE(settles([&] { return !tray.is_shown(); })) << "the only host left";
    watcher.register_host();
    EXPECT_TRUE(settles([&] { return tray.is_shown(); })) << "a host registered again";
    // The leaving host's signal turns the tray off until the watcher's answer says another
    // host still shows it; that answer comes after the read the signal asked for.
    int reads = watcher.reads();
    watcher.unregister_host(true);
    EXPECT_TRUE(settles([&] { return watcher.reads() == reads + 1 && tray.is_shown(); }))
        << "one of two hosts left";
}

TEST_F(GtkTrayHosts, TheTrayFollowsWatchersThatComeAndGo) {
    GtkTray tray(main_, runtime_.path() / "icons");
    test::run_pending();
    EXPECT_FALSE(tray.is_shown()) << "no watcher runs";
    {
        ScriptedWatcher watcher(ScriptedWatcher::Answers::at_once, true);
        ASSERT_TRUE(watcher.serving()) << "another watcher holds the name";
        EXPECT_TRUE(settles([&] { return tray.is_shown(); })) << "a watcher with a host appeared";
    }
    EXPECT_TRUE(settles([&] { return !tray.is_shown(); })) << "the watcher ended";

    ScriptedWatcher later(ScriptedWatcher::Answers::at_once, false);
    ASSERT_TRUE(later.serving()) << "another watcher holds the name";
    ASSERT_TRUE(settles([&] { return later.reads() == 1; }));
    later.register_host();
    EXPECT_TRUE(settles([&] { return tray.is_shown(); })) << "the new watcher's host was not taken";
}

}  // namespace
}  // namespace corbelwick::platform::gtk
