#pragma once
// Every text the GTK desktop shows or answers, in one place.

#include <string_view>

namespace corbelwick::platform::gtk {

inline constexpr std::string_view kWindowGoneText = "window not found: the window was destroyed";
inline constexpr std::string_view kLoopEndedText = "the window system has stopped";
inline constexpr std::string_view kWindowExistsText = "a window with this label already exists: ";
inline constexpr std::string_view kNoPressText = "no mouse button is held down to move the window with";
inline constexpr std::string_view kTrayExistsText = "the tray icon exists already";
inline constexpr std::string_view kNoDisplayText =
    "CorbelWick needs a graphical desktop: no display could be opened (is DISPLAY or WAYLAND_DISPLAY set?)";
inline constexpr std::string_view kFolderPickerTitle = "Choose a working directory";
inline constexpr std::string_view kFolderPickerAccept = "_Choose";
inline constexpr std::string_view kFolderPickerCancel = "_Cancel";
inline constexpr std::string_view kBadIpcText = "the page's message could not be read";

}  // namespace corbelwick::platform::gtk
