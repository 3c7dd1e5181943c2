#include "program_run.hpp"

#include "support/read_file.hpp"
#include "support/spawn_program.hpp"
#include "support/wait.hpp"

#include <signal.h>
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
    pid_ = test_support::spawn_program(arguments, environment, {out_, err_});
    if (pid_ < 0) throw std::runtime_error("cannot start " + arguments[0]);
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
