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

}  // namespace corbelwick::test
