#include "platform/gtk/held_press.hpp"

#include <gtest/gtest.h>

namespace corbelwick::platform::gtk {
namespace {

TEST(HeldPress, ADragUsesThePressThatIsStillHeld) {
    HeldPress held;
    held.pressed({1, 10, 20, 300});
    auto press = held.take();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->button, 1u);
    EXPECT_EQ(press->x_root, 10);
    EXPECT_EQ(press->y_root, 20);
    EXPECT_EQ(press->time, 300u);
    EXPECT_FALSE(held.take()) << "a press starts one drag";
}

TEST(HeldPress, NothingIsHeldOnceTheButtonIsUp) {
    struct Case {
        char const* name;
        unsigned released;
        bool held;
    } const cases[] = {
        {"the same button", 1, false},
        {"another button", 3, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPress held;
        held.pressed({1, 0, 0, 1});
        held.released(c.released);
        EXPECT_EQ(held.take().has_value(), c.held);
    }
    HeldPress never;
    EXPECT_FALSE(never.take());
}

}  // namespace
}  // namespace corbelwick::platform::gtk
