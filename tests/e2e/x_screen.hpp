#pragma once
// What a person would see on a virtual display (named as DISPLAY names it), and the window manager's part a test
// must play itself (Xvfb runs none): asking a window to close.

#include <cstdint>
#include <optional>
#include <string>

namespace corbelwick::test {

// How many pixels of the whole screen have exactly this colour (0xRRGGBB); nullopt when
// the display cannot be read.
std::optional<std::size_t> count_screen_pixels(std::string const& display, std::uint32_t rgb);

// Sends WM_DELETE_WINDOW to the top-level window with this title, as a window manager's
// close button does. False when no such window exists.
bool request_window_close(std::string const& display, std::string const& title);

// The WM_CLASS of a top-level window: what desktops match to an entry's StartupWMClass.
struct WindowClass {
    std::string instance;
    std::string name;
};

// The WM_CLASS of the top-level window with this title; nullopt when there is no such
// window or it carries none.
std::optional<WindowClass> window_class(std::string const& display, std::string const& title);

// How many windows with this title are shown (mapped and viewable); 0 when the display
// cannot be read.
int shown_windows(std::string const& display, std::string const& title);

// Gives the top-level window with this title the keyboard focus and types Alt+`key` on
// the keyboard, as a person choosing a button by its underlined letter ("_OK": 'o').
// False when no such window is mapped.
bool press_mnemonic(std::string const& display, std::string const& title, char key);

}  // namespace corbelwick::test
