#include "wayland_compositor.hpp"

#include "support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace corbelwick::test {

WaylandCompositor::WaylandCompositor(std::filesystem::path const& runtime_dir, std::string name)
    : name_(std::move(name)), protocol_log_(runtime_dir / (name_ + "-protocol.log")) {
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
    std::string log = "--log=" + protocol_log_.string();
    char const* argv[] = {"weston", "--backend=headless-backend.so", socket.c_str(), "--idle-time=0",
                          "--width=1600", "--height=1000", "--logger-scopes=proto", log.c_str(), nullptr};
    int failed = posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start weston");
    if (!test_support::wait_until([&] { return std::filesystem::exists(runtime_dir / name_); })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("weston made no socket");
    }
}

std::vector<std::string> WaylandCompositor::application_ids() const {
    // A request as weston's protocol scope writes it:
    // ... rq xdg_toplevel@19.set_app_id("tamarox.corbelwick")
    std::string const request = ".set_app_id(\"";
    std::vector<std::string> ids;
    std::ifstream log(protocol_log_);
    for (std::string line; std::getline(log, line);) {
        auto at = line.find(request);
        if (at == std::string::npos) continue;
        auto start = at + request.size();
        auto end = line.rfind("\")");
        if (end != std::string::npos && end >= start) ids.push_back(line.substr(start, end - start));
    }
    return ids;
}

WaylandCompositor::~WaylandCompositor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace corbelwick::test
