#pragma once
// Which wall holds each rule of a command's confinement on the system at hand.
//
// Every rule has a first wall (a namespace of the command's own, or seccomp), Landlock
// as the second from the ABI that knows the rule, and a last resort for systems that
// offer neither. The launcher applies every wall the system offers, tells the program's
// log which rule is held by less than its first wall, and refuses to run only where
// nothing can hold the filesystem rules. On the kinds of systems people run:
//
//   system              files          network              other processes  signals          abstract sockets
//   namespaces, ABI 0   view           net ns               PID ns           PID ns           seccomp
//   namespaces, ABI 1-3 view+Landlock  net ns               PID ns+Landlock  PID ns           seccomp
//   namespaces, ABI 4-5 view+Landlock  net ns+Landlock      PID ns+Landlock  PID ns           seccomp
//   namespaces, ABI 6-7 view+Landlock  net ns+Landlock      PID ns+Landlock  PID ns+Landlock  seccomp+Landlock
//   none, ABI 0         refused        -                    -                -                -
//   none, ABI 1-3       Landlock (*)   no network (seccomp) Landlock         groups (**)      seccomp
//   none, ABI 4-5       Landlock       Landlock             Landlock         groups (**)      seccomp
//   none, ABI 6-7       Landlock       Landlock             Landlock         Landlock         seccomp+Landlock
//
// "none" is a system without user namespaces (or where AppArmor leaves them powerless,
// as Ubuntu 24.04 does); a root launcher needs none and gets the namespaces rows. Without
// a network namespace Landlock's port rule keeps connections to the proxy's port, but on
// any address. (*) Below ABI 3 Landlock cannot refuse truncation: seccomp refuses
// truncate(2) and read-only opens that truncate. (**) The rule's wall is "nothing" (the
// log says so): a signal to one process of the user is not held, but seccomp refuses
// those to every process and to other process groups (signal_filter.hpp).

#include <array>
#include <string>

namespace corbelwick::sandbox {

enum class Rule {
    files,             // only the workspace, and the allowed system paths read-only
    network,           // only the proxy's port on 127.0.0.1
    other_processes,   // no /proc, ptrace or memory of the machine's processes
    signals,           // no signal to a process outside the command
    abstract_sockets,  // no abstract Unix socket of the machine
};
inline constexpr std::array kRules = {Rule::files, Rule::network, Rule::other_processes, Rule::signals,
                                      Rule::abstract_sockets};

enum class Wall {
    filesystem_view,    // the mount namespace
    network_namespace,
    process_namespace,
    seccomp,
    landlock,
    no_network,  // seccomp refuses IPv4 and IPv6 sockets: the command has no network at all
    nothing,     // the rule is not held: the program's log says so
    refused,     // nothing can hold the rule: the command does not run
};

// What this system offers the command.
struct System {
    int landlock_abi = 0;  // 0: no Landlock
    bool filesystem_view = false;
    bool network_namespace = false;
    bool process_namespace = false;
};

// The strongest wall that holds `rule` on `system`.
Wall first_wall(Rule rule, System const& system);

// Whether Landlock holds `rule` as well (as the second wall or the only one).
bool landlock_holds(Rule rule, int landlock_abi);

// Names for the program's log and the tests.
std::string rule_name(Rule rule);
std::string wall_name(Wall wall);

}  // namespace corbelwick::sandbox
