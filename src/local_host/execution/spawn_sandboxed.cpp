#include "local_host/execution/spawn_sandboxed.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "sandbox_launcher/program_line.hpp"

namespace corbelwick::local_host {
namespace {

constexpr int kPipeCapacity = 1 << 20;
constexpr int kLineDescriptor = corbelwick::sandbox::program_line::kDescriptor;

// Both ends close-on-exec, so a command started by another thread at the same moment
// never inherits them; the child gets its ends through dup2, which clears the flag.
HostResult<void> open_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // A larger pipe lets a chatty command run ahead of its reader instead of switching
    // to it every 64 KiB; where the system refuses, the default size serves.
    (void)::fcntl(fds[0], F_SETPIPE_SZ, kPipeCapacity);
    return {};
}

class SpawnActions {
public:
    SpawnActions() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnActions() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnActions(SpawnActions const&) = delete;
    SpawnActions& operator=(SpawnActions const&) = delete;

    // Returns 0 or the first error number.
    int prepare(int stdout_fd, int stderr_fd, int line_fd, char const* cwd, int cwd_fd) {
        int rc = 0;
        auto step = [&rc](int result) {
            if (rc == 0) rc = result;
        };
        step(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        step(::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO));
        step(::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO));
        step(cwd_fd >= 0 ? ::posix_spawn_file_actions_addfchdir_np(&actions_, cwd_fd)
                         : ::posix_spawn_file_actions_addchdir_np(&actions_, cwd));
        // The line last: the pipes' numbers may be 3 as well. Duplicated onto itself, it
        // loses its close-on-exec flag all the same.
        step(::posix_spawn_file_actions_adddup2(&actions_, line_fd, kLineDescriptor));
        step(::posix_spawn_file_actions_addclosefrom_np(&actions_, kLineDescriptor + 1));

        // Its own process group (group ID = its process ID) before the launcher runs;
        // default signal handling and an empty mask whatever this process has set up.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        step(::posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        step(::posix_spawnattr_setpgroup(&attributes_, 0));
        step(::posix_spawnattr_setsigmask(&attributes_, &none));
        step(::posix_spawnattr_setsigdefault(&attributes_, &all));
        return rc;
    }

    posix_spawn_file_actions_t const* actions() const { return &actions_; }
    posix_spawnattr_t const* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

HostResult<SandboxedChild> spawn_sandboxed(SpawnRequest const& request) {
    SandboxedChild child;
    UniqueFd stdout_write;
    UniqueFd stderr_write;
    TRY(open_pipe(child.stdout_pipe, stdout_write));
    TRY(open_pipe(child.stderr_pipe, stderr_write));

    SpawnActions spawn;
    if (int rc = spawn.prepare(stdout_write.get(), stderr_write.get(), request.launcher_line, request.cwd.c_str(),
                                request.cwd_fd); rc != 0)
        return HostError::from_errno(rc);

    std::string command(request.command);
    std::vector<char*> argv = {
        const_cast<char*>(request.launcher.c_str()), const_cast<char*>("-p"),
        const_cast<char*>(request.profile.c_str()),  const_cast<char*>("/bin/sh"),
        const_cast<char*>("-c"),                     command.data(),
        nullptr,
    };
    std::vector<char*> envp;
    for (auto const& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int rc = ::posix_spawn(&child.pid, request.launcher.c_str(), spawn.actions(), spawn.attributes(), argv.data(),
                           envp.data());
    if (rc != 0) return HostError::from_errno(rc);
    return child;
}

}  // namespace corbelwick::local_host
