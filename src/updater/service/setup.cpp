#include "updater/service/setup.hpp"

#include "common/uuid.hpp"
#include "updater/service/background.hpp"

namespace corbelwick::updater::service {

Result<std::shared_ptr<Service>> setup(ServiceConfig config, Result<std::filesystem::path> const& config_dir,
                                       ServiceRegistry& registry) {
    if (!config_dir) return config_dir.error();
    config.preferences_path = *config_dir / std::string(preferences::kFileName);
    auto loaded = preferences::load_preferences(config.preferences_path, config.running_version);
    auto service = std::make_shared<Service>(std::move(config), std::move(loaded.preferences), std::move(loaded.error));
    registry.keep(service);
    schedule_background_checks(service, new_uuid_v4_bytes()[0]);
    return service;
}

}  // namespace corbelwick::updater::service
