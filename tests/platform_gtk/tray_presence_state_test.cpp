#include "platform/gtk/tray_presence_state.hpp"

#include <gtest/gtest.h>

namespace corbelwick::platform::gtk {
namespace {

using Clock = TrayPresenceState::Clock;
using std::chrono::seconds;

constexpr std::optional<bool> kUnknown = std::nullopt;

// The program's start on a desktop whose panel runs a StatusNotifier watcher with a host.
TEST(TrayPresenceState, WithAWatcherTheTrayShowsOnceTheItemIsRegisteredAndAHostIsKnown) {
    auto const t = Clock::now();
    TrayPresenceState state(true);
    state.item_created(t);
    EXPECT_EQ(state.shown(), kUnknown) << "before the bus has answered";
    state.watcher(true, t);
    state.hosts_asked();
    EXPECT_EQ(state.shown(), kUnknown);
    state.hosts(true);
    EXPECT_EQ(state.shown(), kUnknown) << "the item's registration is on its way";
    state.item_registered(true, t);
    EXPECT_EQ(state.shown(), true);

    // A host leaves: another may remain, which the watcher is asked again.
    state.hosts_asked();
    EXPECT_EQ(state.shown(), kUnknown);
    state.hosts(false);
    EXPECT_EQ(state.shown(), false);
    state.hosts(true);  // a host registers again
    EXPECT_EQ(state.shown(), true);
    state.hosts_asked();
    state.hosts_unanswered();
    EXPECT_EQ(state.shown(), false) << "a watcher that does not answer shows no host";
}

// Under X11 without a watcher the indicator falls back to an XEmbed icon: docked in a
// tray it counts, undocked it does not, and each wait for it ends.
TEST(TrayPresenceState, WithoutAWatcherTheDockedFallbackIconCounts) {
    auto const t = Clock::now();
    TrayPresenceState state(true);
    state.item_created(t);
    state.watcher(false, t);
    state.item_registered(false, t);
    EXPECT_EQ(state.shown(), kUnknown) << "the fallback icon is on its way";
    EXPECT_EQ(state.next_due(), t + TrayPresenceState::kFallbackWait);
    state.fallback_made(t + seconds(1));
    EXPECT_EQ(state.shown(), kUnknown) << "not docked yet";
    state.fallback_docked(true);
    EXPECT_EQ(state.shown(), true);
    EXPECT_EQ(state.next_due(), std::nullopt);
    state.fallback_docked(false);  // the XEmbed tray ended
    EXPECT_EQ(state.shown(), false);
    state.fallback_docked(true);  // and the next one docked it again
    EXPECT_EQ(state.shown(), true);
}

TEST(TrayPresenceState, EachWaitEndsAtItsLimitAndWhatIsKnownStands) {
    auto const t = Clock::now();
    {
        SCOPED_TRACE("a fallback icon no tray docks");
        TrayPresenceState state(true);
        state.item_created(t);
        state.watcher(false, t);
        state.fallback_made(t);
        state.expire(t + TrayPresenceState::kDockWait - seconds(1));
        EXPECT_EQ(state.shown(), kUnknown);
        state.expire(t + TrayPresenceState::kDockWait);
        EXPECT_EQ(state.shown(), false);
        state.fallback_docked(true);  // a tray that started later
        EXPECT_EQ(state.shown(), true);
    }
    {
        SCOPED_TRACE("a fallback that never comes");
        TrayPresenceState state(true);
        state.item_created(t);
        state.watcher(false, t);
        state.expire(t + TrayPresenceState::kFallbackWait);
        EXPECT_EQ(state.shown(), false);
    }
    {
        SCOPED_TRACE("a registration that is never answered");
        TrayPresenceState state(true);
        state.item_created(t);
        state.watcher(true, t);
        state.hosts(true);
        EXPECT_EQ(state.next_due(), t + TrayPresenceState::kRegistrationWait);
        state.expire(t + TrayPresenceState::kRegistrationWait);
        EXPECT_EQ(state.shown(), false);
    }
}

// Under Wayland there is no fallback icon: no watcher means no tray at once.
TEST(TrayPresenceState, WithoutAFallbackIconNoWatcherIsNoTray) {
    auto const t = Clock::now();
    TrayPresenceState state(false);
    state.item_created(t);
    state.watcher(false, t);
    EXPECT_EQ(state.shown(), false);
    EXPECT_EQ(state.next_due(), std::nullopt);
}

// A watcher that leaves ends the item's registration; until the fallback had its chance
// (a panel of the older kind may show it) the answer is unknown, never a false "no tray"
// that would bring a hidden window back for nothing.
TEST(TrayPresenceState, AWatcherThatLeavesAwaitsTheFallbackFirst) {
    auto const t = Clock::now();
    TrayPresenceState state(true);
    state.item_created(t);
    state.watcher(true, t);
    state.hosts(true);
    state.item_registered(true, t);
    ASSERT_EQ(state.shown(), true);
    state.watcher(false, t + seconds(60));
    EXPECT_EQ(state.shown(), kUnknown);
    state.item_registered(false, t + seconds(60));  // the indicator's own news of it
    state.fallback_made(t + seconds(60));
    state.expire(t + seconds(60) + TrayPresenceState::kDockWait);
    EXPECT_EQ(state.shown(), false);

    // A watcher again: the indicator registers anew.
    state.watcher(true, t + seconds(70));
    state.hosts_asked();
    EXPECT_EQ(state.shown(), kUnknown);
    state.hosts(true);
    state.item_registered(true, t + seconds(70));
    state.fallback_gone(t + seconds(70));
    EXPECT_EQ(state.shown(), true);
}

}  // namespace
}  // namespace corbelwick::platform::gtk
