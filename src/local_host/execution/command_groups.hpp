#pragma once
// The process groups of the commands that run now, so that quitting can end them all
// before the program exits. One per local host, shared with every running command.
//
// Thread-safety: every operation may come from any thread. A group stays recorded until
// its leader has been killed and is about to be reaped, so its ID cannot have been
// reused by an unrelated process when end_all signals it.

#include <sys/types.h>

#include <mutex>
#include <set>

namespace corbelwick::local_host {

class CommandGroups {
public:
    CommandGroups() = default;
    CommandGroups(CommandGroups const&) = delete;
    CommandGroups& operator=(CommandGroups const&) = delete;

    // Records a running command's group. False once end_all has run: the caller must
    // kill the group itself (the program is quitting).
    bool add(pid_t group);
    void remove(pid_t group);

    // Sends SIGKILL to every recorded group and refuses new groups from now on.
    void end_all();

    // How many groups are recorded now.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<pid_t> groups_;
    bool ended_ = false;
};

}  // namespace corbelwick::local_host
