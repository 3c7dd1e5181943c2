#pragma once
// The real program started as a child process with an environment of the test's own
// making; its output goes to files the test can read.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::test {

class ProgramRun {
public:
    ProgramRun(std::vector<std::string> arguments, std::map<std::string, std::string> environment,
               std::filesystem::path output_dir, std::string name);
    ~ProgramRun();  // kills the process if it still runs
    ProgramRun(ProgramRun const&) = delete;
    ProgramRun& operator=(ProgramRun const&) = delete;

    // The exit status once the process has ended within `limit` (128 + N for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    bool running();
    // SIGTERM, then SIGKILL after a grace period; answers the status.
    int stop();
    std::string standard_error() const;
    std::string standard_output() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

}  // namespace corbelwick::test
