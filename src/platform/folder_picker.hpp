#pragma once
// The native "choose a folder" dialog.
//
// Thread rules: choose_folder() blocks until the user answers, so it is called from a
// worker thread, never from the main thread (whose loop the dialog needs). Several
// calls at once each get their own dialog.

#include "common/result.hpp"

#include <optional>
#include <string>

namespace corbelwick::platform {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Asks for one directory with `prompt` as the dialog's title. Answers its absolute
    // path as the file system spells it (bytes, not necessarily UTF-8), nullopt when the
    // user cancelled, or an error when no dialog could be shown.
    virtual Result<std::optional<std::string>> choose_folder(std::string const& prompt) = 0;
};

}  // namespace corbelwick::platform
