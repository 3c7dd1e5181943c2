#include "common/clock.hpp"
#include "common/environment.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corbelwick {
namespace {

using namespace std::chrono;

TEST(Clock, UnixConversionsRoundTowardThePast) {
    struct Case {
        std::int64_t millis, seconds;
    };
    Case const cases[] = {{0, 0}, {1'999, 1}, {1'767'225'600'123, 1'767'225'600}, {-1, -1}, {-1'000, -1}, {-1'001, -2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.millis);
        auto t = from_unix_millis(c.millis);
        EXPECT_EQ(unix_millis(t), c.millis);
        EXPECT_EQ(unix_seconds(t), c.seconds);
    }
    EXPECT_EQ(unix_seconds(from_unix_seconds(42)), 42);
    EXPECT_EQ(unix_millis(from_unix_seconds(42)), 42'000);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock;
    EXPECT_EQ(unix_seconds(clock.wall_now()), 1'767'225'600);
    auto wall = clock.wall_now();
    auto mono = clock.monotonic_now();
    EXPECT_EQ(clock.wall_now(), wall);
    clock.advance(milliseconds(1'500));
    EXPECT_EQ(clock.wall_now() - wall, milliseconds(1'500));
    EXPECT_EQ(clock.monotonic_now() - mono, milliseconds(1'500));

    // The wall clock may jump back; the monotonic one never does.
    clock.set_wall(from_unix_seconds(1'000));
    EXPECT_EQ(unix_seconds(clock.wall_now()), 1'000);
    EXPECT_EQ(clock.monotonic_now() - mono, milliseconds(1'500));
    clock.advance(-seconds(5));
    EXPECT_EQ(unix_seconds(clock.wall_now()), 995);
    EXPECT_EQ(clock.monotonic_now() - mono, milliseconds(1'500));

    ManualClock at(from_unix_millis(123'456));
    EXPECT_EQ(unix_millis(at.wall_now()), 123'456);
}

TEST(Clock, ManualClockIsSafeAcrossThreads) {
    ManualClock clock;
    auto start = clock.monotonic_now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                clock.advance(milliseconds(1));
                (void)clock.wall_now();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(clock.monotonic_now() - start, milliseconds(4000));
}

TEST(Clock, SystemClockFollowsTheRealClocks) {
    SystemClock clock;
    Clock const& any = clock;
    auto before = system_clock::now();
    auto wall = any.wall_now();
    EXPECT_LE(before, wall);
    auto m1 = any.monotonic_now();
    EXPECT_LE(m1, any.monotonic_now());
}

TEST(Environment, FixedEnvironmentAnswersOnlyItsVariables) {
    Environment env = fixed_environment({{"HOME", "/home/test"}, {"EMPTY", ""}});
    EXPECT_EQ(env("HOME"), "/home/test");
    EXPECT_EQ(env("EMPTY"), "");
    EXPECT_EQ(env("PATH"), std::nullopt);
    EXPECT_EQ(env("home"), std::nullopt);
    Environment copy = env;  // copies share the same fixed map
    EXPECT_EQ(copy("HOME"), "/home/test");
}

TEST(Environment, SystemEnvironmentReadsTheProcessEnvironment) {
    Environment env = system_environment();
    // PATH is set for every test process; a name with '=' can never be a variable.
    EXPECT_TRUE(env("PATH").has_value());
    EXPECT_EQ(env("CORBELWICK_SURELY_UNSET_VARIABLE_1F2E"), std::nullopt);
    EXPECT_EQ(env("PATH=x"), std::nullopt);
    EXPECT_EQ(env(""), std::nullopt);
    EXPECT_EQ(env(std::string_view("PATH\0X", 6)), std::nullopt);
}

}  // namespace
}  // namespace corbelwick
