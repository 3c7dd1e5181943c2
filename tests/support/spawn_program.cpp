#include "support/spawn_program.hpp"

#include <fcntl.h>
#include <spawn.h>

namespace corbelwick::test_support {

namespace {

void open_output(posix_spawn_file_actions_t& actions, int fd, std::filesystem::path const& path) {
    if (path.empty())
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

pid_t spawn_program(std::vector<std::string> arguments, std::map<std::string, std::string> const& environment,
                    ChildOutput const& output) {
    if (arguments.empty()) return -1;
    std::vector<std::string> env_texts;
    for (auto const& [key, value] : environment) env_texts.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    open_output(actions, 1, output.standard_output);
    open_output(actions, 2, output.standard_error);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace corbelwick::test_support
