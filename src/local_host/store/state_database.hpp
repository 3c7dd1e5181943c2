#pragma once
// The state database `local-host/state.sqlite3`: opening with its pragmas, and the
// schema migrations up to version 4 (kept in PRAGMA user_version).

#include <cstdint>
#include <filesystem>

#include "local_host/host_error.hpp"
#include "local_host/store/sqlite.hpp"

namespace corbelwick::local_host {

inline constexpr std::int64_t kStateSchemaVersion = 4;

// Refuses a path that exists and is not a regular file (a link, even to a database, a
// directory, a device), opens the connection, sets its pragmas and migrates the schema
// to version 4. On failure nothing is kept: an open transaction is rolled back and the
// connection closed.
HostResult<sqlite::Database> open_state_database(std::filesystem::path const& path);

}  // namespace corbelwick::local_host
