#include "shell/windows/hub/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corbelwick::hub_window::placement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();

TEST(Placement, AdjacentTable) {
    struct Case {
        char const* name;
        ScreenRect anchor;
        ScreenRect area;
        double width, height, gap;
        std::int32_t x, y;
    } const cases[] = {
        {"right side fits", {100, 50, 800, 600}, {0, 25, 1440, 875}, 400, 500, 12, 912, 50},
        {"left side fits", {900, 50, 500, 600}, {0, 25, 1440, 875}, 400, 500, 12, 488, 50},
        {"neither fits: inside the right edge", {200, 0, 1200, 800}, {0, 0, 1440, 900}, 400, 500, 12, 988, 0},
        {"right edge exactly fits", {0, 0, 1028, 600}, {0, 0, 1440, 900}, 400, 500, 12, 1040, 0},
        {"left edge exactly fits", {412, 0, 1000, 600}, {0, 0, 1440, 900}, 400, 500, 12, 0, 0},
        {"anchor above the area: the area's top", {100, -200, 800, 600}, {0, 25, 1440, 875}, 400, 500, 12, 912, 25},
        {"window taller than the area: the area's top", {100, 300, 800, 600}, {0, 25, 1440, 875}, 400, 1000, 12, 912, 25},
        {"anchor low: kept inside the bottom", {100, 700, 800, 600}, {0, 25, 1440, 875}, 400, 500, 12, 912, 400},
        {"window wider than the area: the area's left", {100, 0, 800, 600}, {0, 0, 1440, 900}, 2000, 500, 12, 0, 0},
        // Monitors left of and above the primary one have negative origins.
        {"negative origin, right fits", {-1900, -1000, 800, 600}, {-1920, -1080, 1920, 1040}, 400, 500, 12, -1088, -1000},
        {"negative origin, left fits", {-900, -1000, 800, 600}, {-1920, -1080, 1920, 1040}, 400, 500, 12, -1312, -1000},
        {"negative origin, inside the edge", {-1800, -1080, 1700, 900}, {-1920, -1080, 1920, 1040}, 400, 500, 12, -512, -1080},
        // A 2x monitor: sizes and the gap (12 x 2) in physical pixels.
        {"scale 2", {200, 100, 1600, 1200}, {0, 50, 2880, 1750}, 800, 1000, 24, 1824, 100},
        {"scale 1.5 with fractions", {150.5, 75.25, 1200, 900}, {0, 0, 2160, 1350}, 600, 750, 18, 1369, 75},
        {"NaN anchor x falls through to the area's left", {kNaN, 50, 800, 600}, {0, 0, 1440, 900}, 400, 500, 12, 0, 50},
        {"NaN anchor y: the area's top", {100, kNaN, 800, 600}, {10, 20, 1440, 900}, 400, 500, 12, 912, 20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = adjacent_position(c.anchor, c.area, c.width, c.height, c.gap);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

TEST(Placement, CenteredTable) {
    struct Case {
        char const* name;
        ScreenRect target;
        ScreenRect area;
        double width, height;
        std::int32_t x, y;
    } const cases[] = {
        {"centred", {100, 100, 800, 600}, {0, 0, 1440, 900}, 400, 300, 300, 250},
        {"half rounds away from zero (+)", {0, 0, 5, 5}, {-100, -100, 1000, 1000}, 0, 0, 3, 3},
        {"half rounds away from zero (-)", {-5, -5, 5, 5}, {-100, -100, 1000, 1000}, 0, 0, -3, -3},
        {"larger than the area: the area's start", {100, 100, 800, 600}, {50, 60, 1440, 900}, 2000, 1000, 50, 60},
        {"kept inside the right and bottom", {1200, 700, 400, 300}, {0, 0, 1440, 900}, 400, 300, 1040, 600},
        {"secondary monitor with a negative origin", {-1800, -900, 1200, 800}, {-1920, -1080, 1920, 1040}, 600, 400, -1500, -700},
        {"NaN target x: the area's left edge", {kNaN, 100, 800, 600}, {30, 0, 1440, 900}, 400, 300, 30, 250},
        {"beyond the 32-bit range saturates", {1e12, -1e12, 0, 0}, {-1e13, -1e13, 2e13, 2e13}, 0, 0, kMax, kMin},
        {"NaN area ignored by the clamp", {100, 100, 800, 600}, {kNaN, kNaN, kNaN, kNaN}, 400, 300, 300, 250},
        {"NaN both before and after the clamp converts to 0", {kNaN, kNaN, 800, 600}, {kNaN, kNaN, 1440, 900}, 400, 300, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = centered_position(c.target, c.area, c.width, c.height);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

TEST(Placement, PixelConversionTable) {
    struct Case {
        double value;
        std::int32_t pixel;
    } const cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}, {0.0, 0}, {kNaN, 0},
        {2147483647.0, kMax}, {2147483646.6, kMax}, {2147483648.0, kMax}, {kInf, kMax},
        {-2147483648.0, kMin}, {-2147483649.0, kMin}, {-kInf, kMin}, {1e300, kMax}, {-1e300, kMin},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(to_pixel(c.value), c.pixel);
    }
}

}  // namespace
}  // namespace corbelwick::hub_window::placement
