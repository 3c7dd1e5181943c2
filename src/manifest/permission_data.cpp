#include "manifest/permission_data.hpp"

#include "common/json.hpp"
#include "manifest/embedded.hpp"

namespace corbelwick::manifest {

namespace {
Result<nlohmann::json> read_embedded(std::string_view name, std::string_view text) {
    auto value = parse_strict_json(text);
    if (!value) return Error("embedded " + std::string(name) + ": " + value.error().message);
    return std::move(value).value();
}
}  // namespace

Result<shell::PermissionManifest> app_permission_manifest() {
    auto value = TRY(read_embedded("app permissions", embedded::app_permissions));
    return shell::read_permission_manifest(value);
}

Result<shell::PermissionManifests> permission_manifests() {
    auto value = TRY(read_embedded("shell permissions", embedded::shell_permissions));
    auto manifests = TRY(shell::read_permission_manifests(value));
    manifests.emplace(std::string(shell::kAppManifestKey), TRY(app_permission_manifest()));
    return manifests;
}

Result<std::vector<shell::Capability>> compiled_in_capabilities() {
    std::vector<shell::Capability> capabilities;
    capabilities.push_back(TRY(shell::read_capability(TRY(read_embedded("packaged-hub", embedded::packaged_hub)))));
    capabilities.push_back(TRY(shell::read_capability(TRY(read_embedded("packaged-main", embedded::packaged_main)))));
    return capabilities;
}

}  // namespace corbelwick::manifest
