#pragma once
// One running program per user. The first process holds a lock file and listens on a
// Unix socket in a private directory (mode 0700, owned by the user, checked); a later
// process finds the lock taken, connects, proves nothing but is checked by the peer's
// uid (SO_PEERCRED, both ways), hands over its arguments and working directory, waits
// for the running one to confirm, and exits with status 0.
//
// Thread rules: acquire() on any thread; the hand-over handler runs on the guard's own
// listening thread, one hand-over at a time. release() may be called from any thread
// (before an update restarts the program) and by the destructor.

#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace corbelwick::platform {

struct Handover {
    std::vector<std::string> arguments;  // without the program's path
    std::string working_directory;
};

using SecondLaunchHandler = std::function<void(Handover handover)>;

class SingleInstance {
public:
    // What acquire() answers when another instance runs and took the hand-over.
    struct HandedOver {};

    // `dir` is created (0700) if missing and must be the user's own private directory.
    static Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> acquire(
        std::filesystem::path const& dir, Handover self, SecondLaunchHandler handler);

    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    // Stops listening and gives up the lock; a later launch becomes the first again.
    void release();

private:
    SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path,
                   SecondLaunchHandler handler);
    void serve();

    int lock_fd_;
    int listen_fd_;
    int wake_fd_;
    std::filesystem::path socket_path_;
    SecondLaunchHandler handler_;
    std::thread thread_;
};

// $XDG_RUNTIME_DIR/<identifier> when the variable names an absolute path, else
// /tmp/<identifier>-<uid>.
std::filesystem::path single_instance_dir(std::optional<std::string> const& runtime_dir,
                                          std::string const& identifier);

}  // namespace corbelwick::platform
