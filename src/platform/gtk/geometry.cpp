#include "platform/gtk/geometry.hpp"

#include <climits>
#include <cmath>

namespace corbelwick::platform::gtk {

int logical_length(double points) {
    constexpr double kLargest = INT_MAX / 16;
    if (!std::isfinite(points) || points < 1) return 1;
    return int(std::min(std::round(points), kLargest));
}

PhysicalSize physical_size(int logical_width, int logical_height, int scale) {
    auto scaled = [scale](int length) { return std::uint32_t(std::max(0, length)) * std::uint32_t(std::max(1, scale)); };
    return PhysicalSize{scaled(logical_width), scaled(logical_height)};
}

Monitor describe_monitor(GdkMonitor* monitor) {
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    char const* model = gdk_monitor_get_model(monitor);
    Monitor out;
    out.name = model ? model : "";
    out.work_area_position = PhysicalPosition{area.x * scale, area.y * scale};
    out.work_area_size = physical_size(area.width, area.height, scale);
    out.scale_factor = scale;
    return out;
}

}  // namespace corbelwick::platform::gtk
