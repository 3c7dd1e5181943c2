#pragma once
// What desktop a page runs in: the answer of "desktop_info". The platform and
// architecture are the real ones ("linux" and the processor this build is for).

#include "shell/core/app.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace corbelwick::shell {

// The version of the update protocol the page may speak to this program's updater.
inline constexpr std::uint32_t kUpdaterProtocolVersion = 1;

struct DesktopInfo {
    std::string kind = "desktop";
    bool is_native = true;
    bool is_desktop = true;
    std::string platform;
    std::string arch;
    std::string app_name;
    std::string app_version;
    // The window shell's version. The page reads it under "shellVersion": the key stays.
    std::string shell_version;
    std::uint32_t updater_protocol_version = kUpdaterProtocolVersion;
    bool operator==(DesktopInfo const&) const = default;
};

// {"kind":…,"isNative":…,"isDesktop":…,"platform":…,"arch":…,"appName":…,"appVersion":…,
//  "shellVersion":…,"updaterProtocolVersion":…} in that order.
nlohmann::ordered_json to_json(DesktopInfo const& info);

// The info of the running program: its package name and version, this platform.
DesktopInfo desktop_info(App const& app);

}  // namespace corbelwick::shell
