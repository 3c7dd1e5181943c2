#include "local_host/action_classes.hpp"

#include <algorithm>
#include <iterator>

#include "local_host/actions.hpp"
#include "local_host/actions_files.hpp"
#include "local_host/actions_search.hpp"

namespace corbelwick::local_host {

namespace {

using enum CallEffect;
using enum StoredResult;
using enum ContentForm;
using namespace action_names;

// Every action of the dispatcher, once. Begin and close of a chunked read only open and
// drop an in-memory snapshot that a restart forgets anyway: read-only.
constexpr ActionClass kActionClasses[] = {
    {kWorkspaceEnsure, changes_state, kept},
    {kWorkspaceCheck, read_only, kept},
    {kFolderList, read_only, until_deadline},
    {kFolderRead, read_only, marker_only},
    {kCommandCancel, changes_state, kept},
    {kCommandExecute, changes_state, until_deadline},
    {kFileRead, read_only, until_deadline},
    {kFileList, read_only, until_deadline},
    {kFileWrite, changes_state, kept},
    {kFileReplace, changes_state, kept},
    {kFileMkdir, changes_state, kept},
    {kFileGrep, read_only, until_deadline},
    {kFileBinaryBegin, read_only, kept},
    {kFileBinaryChunk, read_only, until_deadline, bytes_apart},
    {kFileBinaryClose, read_only, kept},
};

}  // namespace

ActionClass classify_action(std::string_view action) {
    auto found = std::find_if(std::begin(kActionClasses), std::end(kActionClasses),
                              [&](ActionClass const& c) { return c.action == action; });
    if (found != std::end(kActionClasses))
        return *found;
    return {action, changes_state, until_deadline};
}

}  // namespace corbelwick::local_host
