#pragma once
// The search action "file.grep" (the search itself is in search/).

#include <string_view>

#include <nlohmann/json.hpp>

#include "local_host/actions.hpp"

namespace corbelwick::local_host {

namespace action_names {
inline constexpr std::string_view kFileGrep = "file.grep";
}  // namespace action_names

// Reads "pattern", "paths" and the three flags, registers the search's stop flag under
// the invocation ID ("HOST_BUSY" when too many operations run) and runs grep_files.
HostResult<nlohmann::json> file_grep(ActionCall const& call);

}  // namespace corbelwick::local_host
