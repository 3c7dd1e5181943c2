#pragma once
// Reading a window's and a monitor's rectangles for placement, and turning computed
// sizes into whole pixels without undefined conversions.

#include "common/result.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"
#include "shell/windows/hub/placement.hpp"

#include <cstdint>

namespace corbelwick::hub_window {

// The window's frame: outer position and outer size.
Result<placement::ScreenRect> outer_rect(platform::Window const& window);
// The height of a window's frame (title bar and borders): the larger of what `window`
// and `main` report. A window that was never shown reports no frame (the window manager
// has not decorated it yet), while the shown main window carries the same decoration.
Result<std::uint32_t> frame_height(platform::Window const& window, platform::Window const& main);
// The monitor's area not covered by panels and docks.
placement::ScreenRect work_area(platform::Monitor const& monitor);

// A monitor's scale factor fit to divide by: one that is not a positive finite number
// counts as 1.
double usable_scale(double scale);

// Into 0 .. 4,294,967,295: rounded half away from zero / cut towards zero. NaN gives 0.
std::uint32_t to_size_rounded(double value);
std::uint32_t to_size_truncated(double value);

}  // namespace corbelwick::hub_window
