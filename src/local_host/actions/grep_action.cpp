// "file.grep": the search of search/ run over the files of a conversation's workspace.

#include "local_host/actions/grep_action.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "local_host/actions/payload_fields.hpp"
#include "local_host/files/read_limited.hpp"
#include "local_host/host_texts.hpp"
#include "local_host/search/grep_files.hpp"
#include "local_host/workspace/workspace.hpp"

namespace corbelwick::local_host {

namespace {

class WorkspaceFile final : public GrepFile {
public:
    explicit WorkspaceFile(LimitedRead read) : read_(std::move(read)) {}

    HostResult<std::size_t> read_some(char* into, std::size_t room) override { return read_.read_some(into, room); }
    std::size_t expected_size() const override { return read_.expected_size(); }
    HostResult<void> finish() override { return read_.finish(); }

private:
    LimitedRead read_;
};

// The workspace is resolved and checked once for the whole search and each file is
// opened beneath the root it gave: the database lookup and the checks of the root cost
// more than opening a file. A workspace replaced or removed during the search still ends
// it with the workspace's error: the final check fails, and a file that cannot be opened
// has the workspace checked again first, so its error is reported rather than the file's.
class WorkspaceFiles final : public GrepSource {
public:
    // `resolved`, when given, outlives the search.
    WorkspaceFiles(Workspaces& workspaces, WorkspaceRef ref, Workspace const* resolved)
        : workspaces_(workspaces), ref_(ref), current_(resolved), fresh_(resolved != nullptr) {}

    HostResult<void> confirm_workspace() override {
        // The workspace resolved for this very call needs no second look-up at the start.
        if (std::exchange(fresh_, false))
            return {};
        own_ = TRY(workspaces_.get(ref_));
        current_ = &*own_;
        return {};
    }
    HostResult<std::unique_ptr<GrepFile>> open(std::string_view path, std::size_t limit) override {
        if (!current_) TRY(confirm_workspace());
        auto read = LimitedRead::open(current_->root.get(), path, limit);
        if (!read) {
            TRY(confirm_workspace());
            return std::move(read).error();
        }
        return std::unique_ptr<GrepFile>(std::make_unique<WorkspaceFile>(std::move(*read)));
    }

private:
    Workspaces& workspaces_;
    WorkspaceRef ref_;
    std::optional<Workspace> own_;
    Workspace const* current_;  // the resolved workspace or own_
    bool fresh_;
};

// The payload's "paths" when it is a list of strings only.
HostResult<std::vector<std::string>> path_list(nlohmann::json const& payload) {
    auto const* paths = field(payload, "paths");
    if (paths == nullptr || !paths->is_array())
        return HostError(codes::INVALID_PATHS, texts::kFileListRequired);
    std::vector<std::string> texts;
    texts.reserve(paths->size());
    for (auto const& path : *paths) {
        if (!path.is_string())
            return HostError(codes::INVALID_PATHS, texts::kFileListRequired);
        texts.push_back(path.get<std::string>());
    }
    return texts;
}

}  // namespace

HostResult<nlohmann::json> grep_workspace_files(Workspaces& workspaces, WorkspaceRef ref,
                                                std::vector<std::string> paths, std::string_view pattern,
                                                bool ignore_case, bool first_per_file, bool literal,
                                                StopFlag const& stop, Workspace const* resolved) {
    WorkspaceFiles files(workspaces, ref, resolved);
    GrepRequest request{std::move(paths), std::string(pattern), ignore_case, first_per_file, literal};
    SystemClock clock;
    return search_files(files, request, *stop, clock);
}

HostResult<nlohmann::json> file_grep(ActionContext const& context, ScopedCall const& call) {
    auto const& payload = call.payload();
    auto pattern = TRY(required_text(payload, "pattern"));
    auto paths = TRY(path_list(payload));
    auto running = TRY(context.executions.register_search(call.call.id));
    // The search starts in the workspace resolved for the call and checks it again at its end.
    return grep_workspace_files(context.workspaces, call.workspace_ref(), std::move(paths), pattern,
                                flag(payload, "ignoreCase"), flag(payload, "firstPerFile"), flag(payload, "literal"),
                                running.flag(), call.workspace);
}

}  // namespace corbelwick::local_host
