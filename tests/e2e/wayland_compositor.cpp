#include "wayland_compositor.hpp"

#include "support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace corbelwick::test {

WaylandCompositor::WaylandCompositor(std::filesystem::path const& runtime_dir, std::string name)
    : name_(std::move(name)) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).substr(0, 16) != "XDG_RUNTIME_DIR=") environment.emplace_back(*entry);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // None of the test's sockets: a compositor left behind by a crashed test holds no port.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string socket = "--socket=" + name_;
    char const* argv[] = {"weston", "--backend=headless-backend.so", socket.c_str(), "--idle-time=0",
                          "--width=1600", "--height=1000", nullptr};
    int failed = posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start weston");
    if (!test_support::wait_until([&] { return std::filesystem::exists(runtime_dir / name_); })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("weston made no socket");
    }
}

WaylandCompositor::~WaylandCompositor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace corbelwick::test
