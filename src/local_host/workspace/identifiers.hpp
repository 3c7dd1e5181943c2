#pragma once
// The rules for identifiers that come from the service: account (owner) and
// conversation (thread) IDs, and requested workspace IDs.

#include <string>
#include <string_view>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

// 1 to 256 bytes of UTF-8 with no control character (below U+0020, or U+007F to U+009F);
// otherwise "INVALID_IDENTITY".
HostResult<void> validate_identity(std::string_view id);

// A requested workspace ID must be a UUID in one of its standard text forms; it is then
// used exactly as received.
bool is_workspace_id(std::string_view id);

}  // namespace corbelwick::local_host
