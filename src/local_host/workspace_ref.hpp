#pragma once
// Names one conversation's workspace: the account that owns it, the conversation and the
// workspace's ID. Every workspace operation is asked with all three, and answers only when
// they belong together.

#include <string_view>

namespace corbelwick::local_host {

// Views: the caller keeps the texts alive for the call.
struct WorkspaceRef {
    std::string_view owner;
    std::string_view thread;
    std::string_view workspace_id;

    bool operator==(WorkspaceRef const&) const = default;
};

}  // namespace corbelwick::local_host
