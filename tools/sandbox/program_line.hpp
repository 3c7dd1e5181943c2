#pragma once
// The launcher's end of the program's line (see sandbox_launcher/program_line.hpp): the
// time limit it brings, the reports sent on it, and whether the program is still there.

#include <chrono>
#include <string_view>

#include "outcome.hpp"

namespace corbelwick::sandbox {

class ProgramLine {
public:
    // Takes descriptor 3 when it is the program's line and holds the time limit as its
    // first message; otherwise a message saying why the launcher refuses to run. The
    // line is made close-on-exec: the command never holds it.
    static Outcome<ProgramLine> take();

    int fd() const { return fd_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }

    // Reports to the program. A report that cannot be sent (the program is gone) is
    // dropped: the launcher notices the program's end where it waits.
    void send_listener(int listener) const;
    void send_notice(std::string_view text) const;

    // After the line became readable or hung up: whether the program has closed its end.
    // Anything else the program sent is read and ignored.
    bool program_gone() const;

private:
    ProgramLine(int fd, std::chrono::milliseconds time_limit) : fd_(fd), time_limit_(time_limit) {}

    int fd_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace corbelwick::sandbox
