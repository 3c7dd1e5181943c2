#pragma once
// Where a new or reused window goes on its monitor: beside the main window (the hub) or
// centred over it (the file preview), always inside the monitor's work area. Pure
// functions: the callers read the rectangles from the window system and move the window.
//
// All values are in one unit (the callers pass physical pixels). Coordinates are rounded
// half away from zero and saturated to the 32-bit range; NaN never reaches a cast.

#include "platform/types.hpp"

namespace corbelwick::hub_window::placement {

// Left, top, extent to the right, extent downwards.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// To the right of `anchor` with `gap` between them when that fits in `area`, else to its
// left, else inside its right edge; then kept inside the area. The top follows the
// anchor's top. A window larger than the area is aligned with the area's start.
platform::PhysicalPosition adjacent_position(ScreenRect const& anchor, ScreenRect const& area, double width,
                                             double height, double gap);

// Centred over `target`, then kept inside `area`.
platform::PhysicalPosition centered_position(ScreenRect const& target, ScreenRect const& area, double width,
                                             double height);

// Rounds half away from zero into the 32-bit range; NaN gives 0.
std::int32_t to_pixel(double value);

}  // namespace corbelwick::hub_window::placement
