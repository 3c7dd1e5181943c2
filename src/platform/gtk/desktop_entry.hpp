#pragma once
// Registers the program as the handler of its link scheme: a .desktop file for itself
// under $XDG_DATA_HOME/applications with MimeType=x-scheme-handler/<scheme>, made the
// default handler through GIO (which records it in $XDG_CONFIG_HOME/mimeapps.list).
// The file is written only when missing or different, and replaced atomically.
//
// Run from an AppImage, the entry is also the program's place in the menus: it names the
// image (which outlives the mount the program runs from), its icon (installed into the
// user's icon theme), and TryExec, so the menus drop it once the image is gone. Its name
// is the identifier, which is also GTK's application id: under Wayland the compositor
// finds the window's icon through the entry of that name.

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
    // The program runs from an AppImage (`executable` is the image): the entry is shown in
    // the menus, with the icon named `identifier` and TryExec. Otherwise it only receives
    // links and stays hidden (a copy installed otherwise has its own entry).
    bool launcher = false;
};

// One argument of an Exec line, quoted so that the desktop passes it through unchanged.
// An error for text a desktop file cannot hold (line breaks, NUL).
Result<std::string> desktop_exec_argument(std::string_view argument);

Result<std::string> desktop_entry_text(DesktopEntrySpec const& spec);

struct ProgramPath {
    std::string path;
    bool appimage = false;  // `path` is $APPIMAGE
};

// The program's own path: $APPIMAGE when it names an absolute regular file (the program
// runs from an AppImage, which the desktop must start again), else /proc/self/exe.
Result<ProgramPath> program_path(Environment const& environment);

// Writes the entry when needed and makes it the default handler when it is not. Answers
// the path of the entry. GIO reads the XDG directories of the process environment, so
// `environment` must be that environment.
Result<std::filesystem::path> register_scheme_handler(DesktopEntrySpec const& spec, Environment const& environment);

// Copies the bundled icon (<bundled_hicolor>/<size>/apps/<bundled_name>.png, each size
// there) into the user's icon theme ($XDG_DATA_HOME/icons/hicolor) as <identifier>.png,
// the name the entry gives, where it is missing or different. Answers how many sizes the
// theme has now.
Result<int> install_icons(std::filesystem::path const& bundled_hicolor, std::string_view bundled_name,
                          std::string_view identifier, Environment const& environment);

}  // namespace corbelwick::platform::gtk
