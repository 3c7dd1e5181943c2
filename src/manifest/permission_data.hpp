#pragma once
// The permission manifests and compiled-in capabilities, read from the data embedded at
// build time.
//
// The shell's own manifests ("core", "core:app" ... "core:window", and the plugins
// "deep-link", "dialog", "opener", "updater") hold only the commands the shell serves to
// pages: event listen and unlisten. Pages cannot emit events to other windows, and no
// plugin command is reachable from a page.

#include "common/result.hpp"
#include "manifest/acl/authority.hpp"
#include "manifest/acl/permissions.hpp"

#include <vector>

namespace corbelwick::manifest {

// The program's own manifest: "allow-" and "deny-" for each of its 26 page commands.
Result<shell::PermissionManifest> app_permission_manifest();
// All 15 manifests, the program's own under shell::kAppManifestKey.
Result<shell::PermissionManifests> permission_manifests();
// The two capabilities for the packaged pages, hub first (identifier order), so that a
// command both grant lists the hub's entry first.
Result<std::vector<shell::Capability>> compiled_in_capabilities();

}  // namespace corbelwick::manifest
