#pragma once
// Runs one shell command of the service in a workspace, confined by the sandbox launcher,
// with its own egress proxy, and returns its combined, bounded output.
//
//   CommandRuntime runtime{.launcher = TRY(sandbox_launcher_beside_executable())};
//   auto result = TRY(execute_command(runtime, root, cwd, "make test", 30'000, 20'000, flag));
//
// Blocks the calling thread for the whole run (call it from the blocking pool). Leaves
// nothing behind when it returns: the command's process group is killed, its readers
// joined and its proxy stopped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "local_host/execution/command_groups.hpp"
#include "local_host/execution/shared_network.hpp"
#include "local_host/host_error.hpp"
#include "local_host/proxy/egress_proxy.hpp"

namespace corbelwick::local_host {

// Writes "corbelwick: <text>" to standard error, the program's log.
void notice_on_stderr(std::string const& text);

// What execute_command needs besides the command itself.
struct CommandRuntime {
    // The corbelwick-sandbox executable (see sandbox_launcher.hpp).
    std::filesystem::path launcher;
    // Where running commands are recorded so that quitting can end them; may be null.
    std::shared_ptr<CommandGroups> groups;
    // The network namespace the commands share; may be null: each makes its own.
    std::shared_ptr<SharedNetwork> network;
    proxy::ProxyOptions proxy{};
    std::shared_ptr<Clock const> clock = std::make_shared<SystemClock>();
    // How often the stop flag and the time limit are looked at while the child runs;
    // its exit ends the wait at once.
    std::chrono::milliseconds poll_interval{25};
    // How long the readers may take to drain the pipes after the group was killed.
    std::chrono::milliseconds reader_grace{2'000};
    // Where the program's log says that a command runs less confined than usual (the
    // system refused a namespace); may be empty.
    std::function<void(std::string const&)> notice = notice_on_stderr;
};

struct CommandResult {
    bool cancelled = false;  // stopped by the stop flag or the time limit
    int exit_code = 0;       // the shell's status; 124 after a stop, 1 after its own signal
    std::string output;      // standard output then standard error, cut to the limit
    bool truncated = false;

    bool operator==(CommandResult const&) const = default;
};

// {"cancelled", "exitCode", "output", "truncated"}.
nlohmann::json to_json(CommandResult const& result);

// `root` is the workspace root as recorded (the child's HOME and TMPDIR; its canonical
// form goes into the profile); `cwd` the checked working directory. `timeout_ms` counts
// from after the readers started; `max_output` bounds each pipe in bytes and the result
// in characters. Setting `stop` kills the command within about one poll interval.
// A command text with a NUL character is refused with "INVALID_CALL" (it could not be
// passed whole). With `cwd_fd` (an open directory, the same as `cwd`), the child changes
// to it instead of walking `cwd` again, so a link swapped in after the check is not
// followed.
HostResult<CommandResult> execute_command(CommandRuntime const& runtime, std::filesystem::path const& root,
                                          std::filesystem::path const& cwd, std::string_view command,
                                          std::uint64_t timeout_ms, std::size_t max_output,
                                          std::shared_ptr<std::atomic<bool>> stop, int cwd_fd = -1);

// The production runtime: the launcher beside this executable (none when it is missing:
// commands then fail with "LOCAL_IO_ERROR") and a fresh registry of running groups.
CommandRuntime default_command_runtime();

// The first `max_chars` characters of valid UTF-8 `text`; sets `cut` when there were more.
std::string first_characters(std::string text, std::size_t max_chars, bool& cut);

}  // namespace corbelwick::local_host
