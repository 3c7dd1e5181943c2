#include "virtual_display.hpp"

#include "support/wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace corbelwick::test {

namespace {

constexpr int kDisplayFd = 3;

// Reads the display number Xvfb writes once it is ready ("12\n"); empty on time-out or EOF.
std::string read_display_number(int fd) {
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + test_support::kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return number;
        number += c;
    }
    return {};
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kDisplayFd);
    // Only the display pipe: an Xvfb left behind by a crashed test holds none of its sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions, kDisplayFd + 1);
    std::string fd_text = std::to_string(kDisplayFd);
    // -noreset: a server that starts over each time its last client leaves (a program that
    // ended before the next one connects, as a restart does) can leave a client that
    // connects meanwhile waiting forever for its answer.
    char const* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failed != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    auto number = read_display_number(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report a display");
    }
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace corbelwick::test
