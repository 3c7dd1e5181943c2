#pragma once
// A resolved binding of one conversation to its workspace root.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

struct Workspace {
    std::string id;
    std::string thread_id;
    // The root handed to file actions: `files` of a private workspace, or the granted directory.
    std::filesystem::path path;
    // The root opened (without following a final link) and checked against its recorded
    // identity. File actions work relative to this descriptor, never by re-walking `path`,
    // so a directory swapped in after the check cannot redirect them.
    UniqueFd root;
};

// {"id", "threadId", "path"}; "INVALID_RESULT" when the path is not valid UTF-8.
HostResult<nlohmann::json> workspace_json(Workspace const& workspace);

// A new directory grant.
struct DirectoryGrant {
    std::string id;
    std::filesystem::path path;  // canonical
};

// A grant's directory checked against its recorded identity and kept open, so folder
// actions work beneath the very directory that was checked.
struct GrantedDirectory {
    std::filesystem::path path;  // canonical
    UniqueFd root;
};

}  // namespace corbelwick::local_host
