#pragma once
// The launcher's end of the program's line (see sandbox_launcher/program_line.hpp): the
// time limit it brings, the reports sent on it, and whether the program is still there.

#include <chrono>
#include <span>
#include <string_view>

#include "outcome.hpp"

namespace corbelwick::sandbox {

// The network every command shares (see sandbox_launcher/program_line.hpp): descriptors
// of its namespaces, -1 where there is none.
struct SharedNetwork {
    int network = -1;
    int user = -1;  // the user namespace that owns it, when the launcher is not root
};

class ProgramLine {
public:
    // Takes descriptor 3 when it is the program's line and holds the time limit as its
    // first message; otherwise a message saying why the launcher refuses to run. The
    // line is made close-on-exec: the command never holds it. The shared network the
    // program offers after the limit comes with it.
    static Result<ProgramLine> take();

    int fd() const { return fd_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }
    // The program's offer (close-on-exec descriptors this object closes), or none.
    SharedNetwork const& shared_network() const { return shared_; }
    // Closes the offered descriptors once they have served.
    void forget_shared_network();

    // Reports to the program. A report that cannot be sent (the program is gone) is
    // dropped: the launcher notices the program's end where it waits.
    void send_listener(int listener) const;
    void send_notice(std::string_view text) const;
    // The namespaces of a network this launcher made, for the program to offer again.
    void send_network(SharedNetwork const& made) const;

    // After the line became readable or hung up: whether the program has closed its end.
    // Anything else the program sent is read and ignored.
    bool program_gone() const;

private:
    ProgramLine(int fd, std::chrono::milliseconds time_limit, SharedNetwork shared)
        : fd_(fd), time_limit_(time_limit), shared_(shared) {}

    int fd_;
    std::chrono::milliseconds time_limit_;
    SharedNetwork shared_;
};

}  // namespace corbelwick::sandbox
