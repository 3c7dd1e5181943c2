#pragma once
// The pointer press a window drag starts from. The window manager takes over a press
// that is still held; once its button is up there is nothing left to drag with, so a
// release forgets it. Main thread only.

#include <cstdint>
#include <optional>

namespace corbelwick::platform::gtk {

struct Press {
    unsigned button = 0;
    int x_root = 0;
    int y_root = 0;
    std::uint32_t time = 0;
};

class HeldPress {
public:
    void pressed(Press press) { held_ = press; }
    void released(unsigned button) {
        if (held_ && held_->button == button) held_.reset();
    }
    // The held press, used up by the drag it starts.
    std::optional<Press> take() {
        auto press = held_;
        held_.reset();
        return press;
    }

private:
    std::optional<Press> held_;
};

}  // namespace corbelwick::platform::gtk
