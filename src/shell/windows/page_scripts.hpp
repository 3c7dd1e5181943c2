#pragma once
// The scripts every page of the program's windows gets before its own scripts run, in
// the top-level frame only.

#include <string>
#include <string_view>

namespace corbelwick::shell {

// The capability names the bridge announces to pages, in order.
inline constexpr std::string_view kBridgeCapabilities[] = {"deepLink", "desktopAutostart", "desktopWindow",
                                                           "externalUrl", "hostInfo"};

// Defines the frozen, non-writable, non-configurable, non-enumerable globals
// `__CORBELWICK_NATIVE__` and `__CORBELWICK_DESKTOP__` with `invoke` and `listen` over the
// platform's page-side IPC object. Run twice in one page, the first definitions stay.
std::string const& bridge_script();

// Defines `__CORBELWICK_TITLEBAR_OVERLAY__` (not writable, not configurable). On Linux
// windows keep the desktop's own title bar, so the page is told that none lies over it.
std::string const& titlebar_overlay_script();

}  // namespace corbelwick::shell
