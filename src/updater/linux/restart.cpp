#include "updater/linux/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace corbelwick::updater::linux_package {

Result<pid_t> restart_program(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                              RestartHooks const& hooks) {
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    if (hooks.release_single_instance) hooks.release_single_instance();
    pid_t child = 0;
    int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) return Error::from_os(error);
    if (hooks.exit) {
        hooks.exit();
    } else {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return child;
}

}  // namespace corbelwick::updater::linux_package
