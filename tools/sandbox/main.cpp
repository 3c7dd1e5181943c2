// corbelwick-sandbox -p PROFILE /bin/sh -c COMMAND
//
// Started by the program with its line at descriptor 3 (sandbox_launcher/program_line.hpp).
// Moves the command into namespaces of its own (where the system allows it, and saying
// so on the line where it does not), confines it by the profile and executes the shell;
// its exit status is the shell's. It kills the command when the program is gone or the
// time limit has passed. Anything it does not understand, or any confinement step that
// fails, ends it with a message on standard error before the shell starts: it fails
// closed.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

#include "confinement_notices.hpp"
#include "filesystem_view.hpp"
#include "landlock_rules.hpp"
#include "privileges.hpp"
#include "program_line.hpp"
#include "process_namespace.hpp"
#include "sandbox_profile.hpp"
#include "seccomp_filter.hpp"
#include "signal_filter.hpp"
#include "walls.hpp"

namespace {

constexpr char kShell[] = "/bin/sh";
constexpr int kUsageStatus = 2;
constexpr int kRefusedStatus = 126;  // like a shell's "cannot execute"

[[noreturn]] void refuse(int status, std::string const& message) {
    std::string line = "corbelwick-sandbox: " + message + "\n";
    // One write, so the message is not interleaved with anything else.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(status);
}

// The value of a step, or the launcher's end with its message.
template <class T>
T require(int status, corbelwick::Result<T> outcome) {
    if (!outcome) refuse(status, outcome.error().message);
    if constexpr (!std::is_void_v<T>) return std::move(outcome).value();
}

// The root in the profile must already be canonical: the rules are built from it.
bool is_canonical_directory(std::string const& root) {
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (!resolved) return false;
    bool same = root == resolved;
    std::free(resolved);
    struct stat st {};
    return same && ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct ShellLaunch {
    corbelwick::sandbox::SandboxPolicy const* policy;
    corbelwick::sandbox::ProgramLine const* line;
    corbelwick::sandbox::Namespaces namespaces;
    char** argv;
};

// The steps of the process that becomes the shell. It may share the launcher's memory
// (the launcher is suspended meanwhile), so it ends by executing the shell or exiting,
// never by returning.
[[noreturn]] void confine_and_execute(void* context) {
    using namespace corbelwick::sandbox;
    auto const& launch = *static_cast<ShellLaunch const*>(context);
    MissingWalls why{launch.namespaces.why_not, {}};
    // Inside the PID namespace, before the privileges are gone.
    bool in_view = false;
    if (launch.namespaces.process) {
        switch (enter_filesystem_view(*launch.policy, {std::getenv("HOME"), std::getenv("TMPDIR")}, why.view)) {
            case View::made:
                in_view = true;
                break;
            case View::unavailable:
                break;
            case View::failed:
                refuse(kRefusedStatus, "the filesystem view: " + why.view);
        }
    }

    // Every wall the system offers holds its rules; the log hears of those held by less.
    System const system{landlock_abi(), in_view, launch.namespaces.network, launch.namespaces.process};
    if (first_wall(Rule::files, system) == Wall::refused) refuse(kRefusedStatus, nothing_holds_the_files(why));
    for (auto const& notice : confinement_notices(system, launch.policy->proxy_port.has_value(), why))
        launch.line->send_notice(notice);

    require(kRefusedStatus, drop_capabilities());
    require(kRefusedStatus, forbid_new_privileges());
    require(kRefusedStatus, apply_landlock(*launch.policy, in_view, system.landlock_abi));
    SeccompExtras extras{
        .no_network = first_wall(Rule::network, system) == Wall::no_network,
        .no_truncation_by_path = !in_view && system.landlock_abi < 3,
    };
    require(kRefusedStatus, apply_seccomp(extras));
    // Where nothing keeps its signals in, the command still cannot reach many processes at once.
    if (first_wall(Rule::signals, system) == Wall::nothing) require(kRefusedStatus, apply_group_signal_filter());

    char* shell_argv[] = {const_cast<char*>(kShell), launch.argv[4], launch.argv[5], nullptr};
    ::execve(kShell, shell_argv, environ);
    refuse(kRefusedStatus, std::string("cannot execute /bin/sh: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corbelwick::sandbox;

    if (argc != 6 || std::string_view(argv[1]) != "-p" || std::string_view(argv[3]) != kShell ||
        std::string_view(argv[4]) != "-c")
        refuse(kUsageStatus, "usage: corbelwick-sandbox -p PROFILE /bin/sh -c COMMAND");

    // Descriptors first, before anything of ours is open.
    require(kRefusedStatus, close_inherited_descriptors());
    auto line = require(kUsageStatus, ProgramLine::take());
    auto const policy = require(kUsageStatus, read_profile(argv[2]));
    if (!is_canonical_directory(policy.root)) refuse(kRefusedStatus, "workspace root is not a canonical directory");

    // The namespaces come before capabilities are dropped (a root launcher needs them
    // there) and before the Landlock rules, so that their /proc is the namespace's own.
    ShellLaunch launch{&policy, &line, enter_namespaces(policy, line), argv};
    refuse(kRefusedStatus, run_command(launch.namespaces, line, confine_and_execute, &launch));
}
