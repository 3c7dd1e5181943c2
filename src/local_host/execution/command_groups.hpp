#pragma once
// The process groups of the commands that run now, so that quitting can end them all
// before the program exits. One per local host, shared with every running command.
//
// Thread-safety: every operation may come from any thread. A group stays recorded until
// its leader has been killed and is about to be reaped, so its ID cannot have been
// reused by an unrelated process when end_all signals it (common/closing_set.hpp).

#include <sys/types.h>

#include <cstddef>

#include "common/closing_set.hpp"

namespace corbelwick::local_host {

class CommandGroups {
public:
    // Records a running command's group. False once end_all has run: the caller must
    // kill the group itself (the program is quitting).
    bool add(pid_t group) { return groups_.add(group); }
    void remove(pid_t group) { groups_.remove(group); }

    // Sends SIGKILL to every recorded group and refuses new groups from now on.
    void end_all();

    // How many groups are recorded now.
    std::size_t size() const { return groups_.size(); }

private:
    ClosingSet<pid_t> groups_;
};

}  // namespace corbelwick::local_host
