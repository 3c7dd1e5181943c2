#pragma once
// A headless Wayland compositor (weston's headless backend) of the test's own, for runs
// of the program under Wayland instead of X.

#include <filesystem>
#include <string>
#include <vector>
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

    // The application ids the clients gave their top-level windows so far, oldest first:
    // what the compositor itself received (weston writes down every request it gets).
    std::vector<std::string> application_ids() const;

private:
    pid_t pid_ = -1;
    std::string name_;
    std::filesystem::path protocol_log_;
};

}  // namespace corbelwick::test
