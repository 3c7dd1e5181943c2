#include "shell/state/state_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corbelwick::shell {
namespace {

struct Counter {
    int value = 0;
};

TEST(StateRegistry, OneValuePerTypeLookedUpByType) {
    StateRegistry state;
    EXPECT_EQ(state.find<Counter>(), nullptr);
    EXPECT_EQ(state.require<Counter>("Counter").error().message, "state not registered: Counter");
    auto first = std::make_shared<Counter>();
    EXPECT_TRUE(state.manage(first));
    EXPECT_FALSE(state.manage(std::make_shared<Counter>()));
    EXPECT_EQ(state.find<Counter>(), first);
    EXPECT_TRUE(state.contains<Counter>());
    EXPECT_FALSE(state.contains<std::string>());
}

}  // namespace
}  // namespace corbelwick::shell
