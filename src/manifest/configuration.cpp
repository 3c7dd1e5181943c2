#include "manifest/configuration.hpp"

namespace corbelwick::manifest {

std::string_view version_text() { return CORBELWICK_VERSION_TEXT; }
std::string_view web_origin() { return CORBELWICK_WEB_ORIGIN; }
std::string_view api_origin() { return CORBELWICK_API_ORIGIN; }
std::string_view update_origin() { return CORBELWICK_UPDATE_ORIGIN; }
std::string_view updater_public_key() { return CORBELWICK_UPDATER_PUBKEY; }

platform::WindowConfig const* Configuration::window_entry(std::string_view label) const {
    for (auto const& entry : windows)
        if (entry.label == label) return &entry;
    return nullptr;
}

nlohmann::ordered_json const* Configuration::plugin(std::string_view name) const {
    auto it = plugins.find(std::string(name));
    return it == plugins.end() ? nullptr : &*it;
}

Configuration packaged_configuration() {
    Configuration config;
    config.product_name = std::string(kProductName);
    config.version = std::string(version_text());
    config.identifier = std::string(kIdentifier);

    platform::WindowConfig main;
    main.label = "main";
    main.url = platform::WindowUrl::packaged("index.html");
    main.title = std::string(kProductName);
    main.width = 1280;
    main.height = 840;
    main.min_width = 800;
    main.min_height = 600;
    // The setup builds the main window itself, with the service's URL in place of the
    // packaged page.
    main.create_at_start = false;
    config.windows.push_back(main);

    config.plugins = nlohmann::ordered_json::object();
    config.plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}};
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = {std::string(update_origin()) + "/updates/stable.json"};
    updater["pubkey"] = std::string(updater_public_key());
    updater["windows"] = {{"installMode", "passive"}};
    config.plugins["updater"] = updater;

    config.dev_url = "http://localhost:3000/dashboard/chat";
    config.frontend_dist = "../placeholder-dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    return config;
}

Result<PackageInfo> package_info() {
    PackageInfo info;
    info.name = std::string(kProductName);
    info.version = TRY(parse_version(version_text()));
    info.description = "CorbelWick desktop app";
    info.package_name = "corbelwick-desktop";
    return info;
}

}  // namespace corbelwick::manifest
