#pragma once
// An Xvfb of the test's own. Each end-to-end session gets one, so tests that run side by
// side never see, close or photograph each other's windows.

#include <string>
#include <sys/types.h>

namespace corbelwick::test {

class VirtualDisplay {
public:
    // Starts Xvfb and waits until it accepts clients; throws when it cannot.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    // The value for DISPLAY, e.g. ":12".
    std::string const& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace corbelwick::test
