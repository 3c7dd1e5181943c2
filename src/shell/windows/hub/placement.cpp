#include "shell/windows/hub/placement.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace corbelwick::hub_window::placement {

namespace {

// std::fmax and std::fmin answer the other operand when one is NaN, so a NaN input is
// replaced by the area's bounds instead of spreading.
double clamp_into(double value, double start, double extent, double size) {
    return std::fmin(std::fmax(value, start), start + std::fmax(extent - size, 0.0));
}

}  // namespace

std::int32_t to_pixel(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (rounded <= static_cast<double>(low)) return low;
    if (rounded >= static_cast<double>(high)) return high;
    return static_cast<std::int32_t>(rounded);
}

platform::PhysicalPosition adjacent_position(ScreenRect const& anchor, ScreenRect const& area, double width,
                                             double height, double gap) {
    // Comparisons with NaN are false, so a NaN candidate falls through to the next one.
    double x;
    double right = anchor.x + anchor.width + gap;
    double left = anchor.x - width - gap;
    if (area.x + area.width >= right + width) {
        x = right;
    } else if (left >= area.x) {
        x = left;
    } else {
        x = anchor.x + anchor.width - width - gap;
    }
    x = clamp_into(x, area.x, area.width, width);
    double y = clamp_into(anchor.y, area.y, area.height, height);
    return {to_pixel(x), to_pixel(y)};
}

platform::PhysicalPosition centered_position(ScreenRect const& target, ScreenRect const& area, double width,
                                             double height) {
    double x = target.x + (target.width - width) * 0.5;
    double y = target.y + (target.height - height) * 0.5;
    return {to_pixel(clamp_into(x, area.x, area.width, width)), to_pixel(clamp_into(y, area.y, area.height, height))};
}

}  // namespace corbelwick::hub_window::placement
