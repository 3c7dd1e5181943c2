#pragma once
// Directory grants: a directory the user picked, recorded with its identity and reached
// again only while it is still that directory. The grant rows are shared with the
// workspace bindings (workspaces.hpp), which open a granted directory as their root.
//
// Thread-safety: every operation may be called from any thread; each takes the database
// mutex for its own step only.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"
#include "local_host/store/sqlite.hpp"
#include "local_host/store/state_store.hpp"
#include "local_host/workspace/data_directory.hpp"
#include "local_host/workspace/directories.hpp"
#include "local_host/workspace/workspace.hpp"

namespace corbelwick::local_host {

class DirectoryGrants {
public:
    // Both outlive the grants.
    DirectoryGrants(DataDirectory const& data, StateStore& store) : data_(data), store_(store) {}

    // Records a new grant of `path` (a real directory, not a link) for `owner`.
    HostResult<DirectoryGrant> grant(std::string_view owner, std::filesystem::path const& path);
    // grant, answered as {"id", "name", "path"}.
    HostResult<nlohmann::json> register_folder(std::string_view owner, std::filesystem::path const& path);
    // The canonical path of a grant of `owner`, its identity checked.
    HostResult<std::filesystem::path> granted_directory(std::string_view owner, std::string_view grant_id);
    // The same grant, opened and checked, for working beneath it descriptor-relative.
    HostResult<GrantedDirectory> open(std::string_view owner, std::string_view grant_id);

private:
    DataDirectory const& data_;
    StateStore& store_;
};

struct GrantRow {
    std::filesystem::path path;
    DirectoryIdentity identity;
};

// The grant `grant_id` of `owner`; empty when there is none.
HostResult<std::optional<GrantRow>> find_grant(sqlite::Database& db, std::string_view grant_id,
                                               std::string_view owner);

// Opens a granted directory after checking it against the grant's recorded identity.
HostResult<UniqueFd> open_granted(DataDirectory const& data, GrantRow const& grant);

// "DIRECTORY_GRANT_DENIED": the grant does not exist for this owner.
HostError grant_unavailable();

}  // namespace corbelwick::local_host
