#include "shell/desktop/desktop_info.hpp"

#include <string_view>

namespace corbelwick::shell {

namespace {

constexpr std::string_view architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

}  // namespace

nlohmann::ordered_json to_json(DesktopInfo const& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = info.kind;
    out["isNative"] = info.is_native;
    out["isDesktop"] = info.is_desktop;
    out["platform"] = info.platform;
    out["arch"] = info.arch;
    out["appName"] = info.app_name;
    out["appVersion"] = info.app_version;
    out["shellVersion"] = info.shell_version;
    out["updaterProtocolVersion"] = info.updater_protocol_version;
    return out;
}

DesktopInfo desktop_info(App const& app) {
    DesktopInfo info;
    info.platform = "linux";
    info.arch = std::string(architecture());
    info.app_name = app.context.package.name;
    info.app_version = app.context.package.version.to_string();
    // The window shell is part of this program, so its version is the program's.
    info.shell_version = app.context.configuration.version;
    return info;
}

}  // namespace corbelwick::shell
