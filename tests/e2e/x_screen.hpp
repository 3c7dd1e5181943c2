#pragma once
// What a person would see on a virtual display (named as DISPLAY names it), and the window manager's part a test
// must play itself (Xvfb runs none): asking a window to close.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corbelwick::test {

struct XDisplay;

// How many pixels of the whole screen have exactly this colour (0xRRGGBB); nullopt when
// the display cannot be read.
std::optional<std::size_t> count_screen_pixels(std::string const& display, std::uint32_t rgb);

// A connection to the display kept open for one look after another. Open it before the
// program starts: a connection opened while the program started (GTK and WebKit grab the
// server then) was once seen left unanswered for good, the server never reading its
// request; one opened before has no such moment.
class ScreenReader {
public:
    explicit ScreenReader(std::string const& display);
    ~ScreenReader();
    ScreenReader(ScreenReader const&) = delete;
    ScreenReader& operator=(ScreenReader const&) = delete;

    // As count_screen_pixels.
    std::optional<std::size_t> count_pixels(std::uint32_t rgb);
    // The middle of the pixels that have exactly this colour (0xRRGGBB), in screen
    // coordinates; nullopt when none has it or the display cannot be read.
    std::optional<std::pair<int, int>> find_colour(std::uint32_t rgb);
    // Moves the pointer to (x, y) and clicks the first button there, as a person would.
    bool click(int x, int y);

private:
    std::unique_ptr<XDisplay> x_;
};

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
