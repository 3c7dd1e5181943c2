#pragma once
// Directory grants as the workspace bindings use them: a grant's row, and the granted
// directory opened after its recorded identity is checked (directory_grants.cpp, which
// also holds the LocalHost grant operations).

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/unique_fd.hpp"
#include "local_host/directories.hpp"
#include "local_host/host_error.hpp"
#include "local_host/sqlite.hpp"

namespace corbelwick::local_host {

class LocalHost;

struct GrantRow {
    std::filesystem::path path;
    DirectoryIdentity identity;
};

// The grant `grant_id` of `owner`; empty when there is none.
HostResult<std::optional<GrantRow>> find_grant(sqlite::Database& db, std::string_view grant_id,
                                               std::string_view owner);

// Opens a granted directory after checking it against the grant's recorded identity.
HostResult<UniqueFd> open_granted(LocalHost const& host, GrantRow const& grant);

// "DIRECTORY_GRANT_DENIED": the grant does not exist for this owner.
HostError grant_unavailable();

}  // namespace corbelwick::local_host
