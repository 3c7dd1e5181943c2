#include "updater/package/linux/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace corbelwick::updater::linux_package {
namespace {

constexpr char const* kStartFailed = "desktop_update: the new version could not be started: %s\n";

void start(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Only the standard streams go to the new program: an inherited socket (the device
    // socket, say) would stay open after this process has ended.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) std::fprintf(stderr, kStartFailed, Error::from_os(error).message.c_str());
}

}  // namespace

Result<void> restart_program(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                             RestartHooks const& hooks) {
    // Checked before anything ends: once the road is taken there is no way back.
    if (::access(program.c_str(), X_OK) != 0) return Error::from_os(errno);
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto start_new = [words = std::move(words)] { start(words); };
    if (hooks.quit_then) {
        hooks.quit_then(std::move(start_new));
        return {};
    }
    start_new();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace corbelwick::updater::linux_package
