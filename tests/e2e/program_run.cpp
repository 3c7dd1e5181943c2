#include "program_run.hpp"

#include "support/read_file.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corbelwick::test {

namespace {

int decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ProgramRun::ProgramRun(std::vector<std::string> arguments, std::map<std::string, std::string> environment,
                       std::filesystem::path output_dir, std::string name)
    : out_(output_dir / (name + ".out")), err_(output_dir / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing else of the test's: a program that outlives a test that crashed must not
    // hold the test's listening sockets (a fixed port would stay taken for the tests after).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> env_texts;
    for (auto const& [key, value] : environment) env_texts.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

ProgramRun::~ProgramRun() {
    if (!status_) stop();
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    test_support::wait_until(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode(status);
            return status_.has_value();
        },
        limit);
    return status_;
}

bool ProgramRun::running() { return !wait_exit(std::chrono::milliseconds(0)); }

int ProgramRun::stop() {
    if (status_) return *status_;
    ::kill(pid_, SIGTERM);
    if (auto status = wait_exit(std::chrono::seconds(10))) return *status;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = decode(status);
    return *status_;
}

std::string ProgramRun::standard_error() const { return test_support::read_file(err_); }
std::string ProgramRun::standard_output() const { return test_support::read_file(out_); }

}  // namespace corbelwick::test
