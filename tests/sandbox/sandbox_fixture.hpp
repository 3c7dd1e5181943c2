#pragma once
// A private temporary tree for one test: a workspace root (ws/), a directory beside it
// that commands must not reach (outside/, holding secret.txt), and the real launcher of
// this build.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <string>

#include "local_host/execution/execute_command.hpp"
#include "local_host/execution/sandbox_launcher.hpp"
#include "support/wait.hpp"

namespace corbelwick::local_host::testing {

inline std::filesystem::path launcher_directory() { return std::filesystem::path(CORBELWICK_BINARY_DIR) / "bin"; }

inline std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process's arguments; empty when it is gone (it may end while being read).
inline std::string read_cmdline(char const* pid) {
    std::string path = std::string("/proc/") + pid + "/cmdline";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Processes whose command line contains `marker` (arguments joined by blanks).
inline int processes_with(std::string const& marker) {
    int count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string cmdline = read_cmdline(entry->d_name);
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(marker) != std::string::npos) ++count;
    }
    return count;
}

// Whether every process whose command line contains `marker` is gone. A process killed
// with SIGKILL leaves /proc a moment after the kill (the kernel tears a namespace down
// asynchronously once its first process has died), so this waits; a survivor fails it.
inline bool no_processes_with(std::string const& marker) {
    return test_support::wait_until([&] { return processes_with(marker) == 0; });
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, std::string const& from, std::string const& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

using test_support::wait_until;

// A user the tests run commands as, to see the launcher as it runs for most people.
inline constexpr uid_t kOtherUser = 4242;

// Whether a process of kOtherUser may create a user namespace here. Some systems forbid
// it; the launcher then runs without namespaces.
inline bool other_user_may_unshare() {
    pid_t pid = ::fork();
    if (pid == 0) {
        bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
        ::_exit(dropped && ::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corbelwick-sandbox-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        workspace_ = base_ / "ws";
        outside_ = base_ / "outside";
        std::filesystem::create_directory(workspace_);
        std::filesystem::create_directory(outside_);
        std::ofstream(outside_ / "secret.txt") << kSecret;

        auto launcher = sandbox_launcher_in(launcher_directory());
        ASSERT_TRUE(launcher) << launcher.error();
        runtime_.launcher = *launcher;
        runtime_.groups = std::make_shared<CommandGroups>();
        runtime_.network = std::make_shared<SharedNetwork>();
        // A number unique to this test, for finding its processes in /proc.
        marker_ = "6" + std::to_string(::getpid() % 100000) + "." + std::to_string(std::rand() % 100000 + 1);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    HostResult<CommandResult> run(std::string const& command, std::uint64_t timeout_ms = 30'000,
                                  std::size_t max_output = 20'000,
                                  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>()) {
        return execute_command(runtime_, workspace_, workspace_, command, timeout_ms, max_output, std::move(stop));
    }

    static constexpr char kSecret[] = "the-secret-4711";
    std::filesystem::path base_;
    std::filesystem::path workspace_;
    std::filesystem::path outside_;
    std::string marker_;  // use as "sleep <marker>" to find survivors
    CommandRuntime runtime_;
};

}  // namespace corbelwick::local_host::testing
