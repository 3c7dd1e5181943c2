#pragma once
// A headless Wayland compositor (weston's headless backend) of the test's own, for runs
// of the program under Wayland instead of X.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace corbelwick::test {

class WaylandCompositor {
public:
    // Starts weston with its socket `name` in `runtime_dir` (the clients' XDG_RUNTIME_DIR)
    // and waits until the socket exists; throws when it cannot.
    WaylandCompositor(std::filesystem::path const& runtime_dir, std::string name);
    ~WaylandCompositor();
    WaylandCompositor(WaylandCompositor const&) = delete;
    WaylandCompositor& operator=(WaylandCompositor const&) = delete;

    // The value for WAYLAND_DISPLAY.
    std::string const& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace corbelwick::test
