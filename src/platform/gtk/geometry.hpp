#pragma once
// Conversions between GTK's logical pixels and the platform's physical pixels, and the
// description of a GdkMonitor. Main thread only (they read GDK objects).

#include "platform/types.hpp"

#include <gtk/gtk.h>

namespace corbelwick::platform::gtk {

// A configured length in logical points as GTK takes it: rounded half away from zero,
// at least 1, at most INT_MAX / 16 (GTK refuses larger windows anyway).
int logical_length(double points);

PhysicalSize physical_size(int logical_width, int logical_height, int scale);

// Name (the model, else the connector), work area in physical pixels and scale.
Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace corbelwick::platform::gtk
