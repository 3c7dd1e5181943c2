#pragma once
// The program's static configuration: compiled in, never read from a file at run time.

#include "common/result.hpp"
#include "common/semver.hpp"
#include "platform/types.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::manifest {

inline constexpr std::string_view kProductName = "CorbelWick";
// The bundle identifier: names the data and configuration directories, the key store's
// service and the single-instance socket.
inline constexpr std::string_view kIdentifier = "tamarox.corbelwick";
inline constexpr std::string_view kDeepLinkScheme = "corbelwick";

// Build settings (set by the release build; placeholders under ".invalid" otherwise).
std::string_view version_text();         // "0.3.0-rc.8"
std::string_view web_origin();           // the built-in base of the web URL
std::string_view api_origin();           // the API origin used at enrolment
std::string_view update_origin();        // where release manifests and packages live
std::string_view updater_public_key();   // base64 of a two-line minisign public key file

struct Configuration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowConfig> windows;
    // Plugin name -> settings; exactly "deep-link" and "updater", in that order.
    nlohmann::ordered_json plugins;
    // Used while developing and packaging only.
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;

    // The entry with this label, else nullptr.
    platform::WindowConfig const* window_entry(std::string_view label) const;
    // The settings of one plugin, else nullptr.
    nlohmann::ordered_json const* plugin(std::string_view name) const;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

Configuration packaged_configuration();
Result<PackageInfo> package_info();

}  // namespace corbelwick::manifest
