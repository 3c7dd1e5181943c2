#include "shell/windows/hub/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corbelwick::hub_window {

namespace {

std::uint32_t saturate(double whole) {
    if (std::isnan(whole) || whole <= 0) return 0;
    constexpr auto high = std::numeric_limits<std::uint32_t>::max();
    if (whole >= static_cast<double>(high)) return high;
    return static_cast<std::uint32_t>(whole);
}

}  // namespace

Result<placement::ScreenRect> outer_rect(platform::Window const& window) {
    auto position = TRY(window.outer_position());
    auto size = TRY(window.outer_size());
    return placement::ScreenRect{static_cast<double>(position.x), static_cast<double>(position.y),
                                 static_cast<double>(size.width), static_cast<double>(size.height)};
}

Result<std::uint32_t> frame_height(platform::Window const& window, platform::Window const& main) {
    auto frame_of = [](platform::Window const& w) -> Result<std::uint32_t> {
        auto outer = TRY(w.outer_size());
        auto inner = TRY(w.inner_size());
        return outer.height > inner.height ? outer.height - inner.height : 0;
    };
    auto own = TRY(frame_of(window));
    // The main window's frame is a better guess than none; unreadable, it adds nothing.
    auto mains = frame_of(main);
    return mains ? std::max(own, *mains) : own;
}

placement::ScreenRect work_area(platform::Monitor const& monitor) {
    return {static_cast<double>(monitor.work_area_position.x), static_cast<double>(monitor.work_area_position.y),
            static_cast<double>(monitor.work_area_size.width), static_cast<double>(monitor.work_area_size.height)};
}

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

std::uint32_t to_size_rounded(double value) { return saturate(std::round(value)); }

std::uint32_t to_size_truncated(double value) { return saturate(std::trunc(value)); }

}  // namespace corbelwick::hub_window
