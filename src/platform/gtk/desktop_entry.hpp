#pragma once
// Registers the program as the handler of its link scheme: a .desktop file for itself
// under $XDG_DATA_HOME/applications with MimeType=x-scheme-handler/<scheme>, made the
// default handler through GIO (which records it in $XDG_CONFIG_HOME/mimeapps.list).
// The file is written only when missing or different, and replaced atomically.

#include "common/environment.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corbelwick::platform::gtk {

struct DesktopEntrySpec {
    std::string identifier;  // the file is "<identifier>.desktop"
    std::string name;        // shown by the desktop ("CorbelWick")
    std::string scheme;      // "corbelwick"
    std::string executable;  // absolute path of the program
};

// One argument of an Exec line, quoted so that the desktop passes it through unchanged.
// An error for text a desktop file cannot hold (line breaks, NUL).
Result<std::string> desktop_exec_argument(std::string_view argument);

Result<std::string> desktop_entry_text(DesktopEntrySpec const& spec);

// The program's own path: $APPIMAGE when it names an absolute regular file (the program
// runs from an AppImage, which the desktop must start again), else /proc/self/exe.
Result<std::string> program_path(Environment const& environment);

// Writes the entry when needed and makes it the default handler when it is not. Answers
// the path of the entry. GIO reads the XDG directories of the process environment, so
// `environment` must be that environment.
Result<std::filesystem::path> register_scheme_handler(DesktopEntrySpec const& spec, Environment const& environment);

}  // namespace corbelwick::platform::gtk
