#pragma once
// Creating the update service at start-up: preferences loaded (and the last install's
// outcome settled), the service registered as shared application state, the background
// check started.

#include "common/result.hpp"
#include "updater/service/service.hpp"
#include "updater/service/service_registry.hpp"

#include <filesystem>
#include <memory>

namespace corbelwick::updater::service {

// `config_dir` is the shell's answer for the application configuration directory; its
// error text is the only way setup fails. `config.preferences_path` is set here. The
// service goes to `registry` before its first background check is planned.
// Writes no journal line and emits no event.
Result<std::shared_ptr<Service>> setup(ServiceConfig config, Result<std::filesystem::path> const& config_dir,
                                       ServiceRegistry& registry);

}  // namespace corbelwick::updater::service
