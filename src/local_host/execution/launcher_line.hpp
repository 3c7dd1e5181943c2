#pragma once
// The program's end of its line to one command's launcher (sandbox_launcher/program_line.hpp):
// a socket pair whose first message gives the launcher the command's time limit, whose
// open end tells the launcher that the program still lives, and on which the launcher
// reports (the proxy's listener inside the command's network namespace, notices of a
// weaker confinement).
//
//   auto line = TRY(LauncherLine::open(timeout_ms));
//   spawn with .launcher_line = line.launcher_end() ... then line.close_launcher_end();
//   poll line.program_end() for reports; keep `line` until the command is reaped.
//
// The program's end must stay open while the command runs: closing it ends the command.

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {

class LauncherLine {
public:
    // A new line (both ends close-on-exec) with the time limit already queued for the
    // launcher. "LOCAL_IO_ERROR" when the socket pair cannot be made.
    static HostResult<LauncherLine> open(std::chrono::milliseconds time_limit);

    int program_end() const { return program_.get(); }
    int launcher_end() const { return launcher_.get(); }
    // Once the launcher has its copy: the program must not hold the launcher's end, or
    // the launcher's reports would never end.
    void close_launcher_end() { launcher_.reset(); }

    // Queues the shared network's namespaces for the launcher (shared_network.hpp);
    // before the launcher starts. False when they could not be queued.
    bool offer_network(std::span<int const> namespaces);

    struct Reports {
        std::vector<UniqueFd> listeners;  // the proxy's port inside the command's namespace
        std::vector<std::string> notices;
        std::vector<UniqueFd> network;  // namespaces of a network the launcher made, to share
    };
    // Every report waiting now; never blocks.
    Reports take_reports();

private:
    LauncherLine(UniqueFd program, UniqueFd launcher) : program_(std::move(program)), launcher_(std::move(launcher)) {}

    UniqueFd program_;
    UniqueFd launcher_;
};

}  // namespace corbelwick::local_host
