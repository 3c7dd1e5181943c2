#pragma once
// The search action "file.grep" over the files of a conversation's workspace (the
// search itself is in search/).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_host/actions/action_table.hpp"
#include "local_host/actions/executions.hpp"

namespace corbelwick::local_host {

// Reads "pattern", "paths" and the three flags, registers the search's stop flag under
// the invocation ID ("HOST_BUSY" when too many operations run) and searches the files.
HostResult<nlohmann::json> file_grep(ActionContext const& context, ScopedCall const& call);

// Searches the listed files of the workspace `ref` for `pattern` (search/grep_files.hpp);
// `stop` is read before each file. The workspace is confirmed at the start and the end
// of the search; `resolved`, when given, is the workspace just resolved for `ref` (it
// outlives the search) and stands for the first confirmation.
HostResult<nlohmann::json> grep_workspace_files(Workspaces& workspaces, WorkspaceRef ref,
                                                std::vector<std::string> paths, std::string_view pattern,
                                                bool ignore_case, bool first_per_file, bool literal,
                                                StopFlag const& stop,
                                                Workspace const* resolved = nullptr);

}  // namespace corbelwick::local_host
