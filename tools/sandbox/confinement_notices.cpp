#include "confinement_notices.hpp"

namespace corbelwick::sandbox {
namespace {

constexpr char kWithoutNamespaces[] =
    "a command runs without namespaces of its own: it can see the machine's processes, and paths outside its "
    "workspace that it may not read are refused rather than absent";
constexpr char kWithoutView[] =
    "a command runs without a filesystem view of its own: paths outside its workspace that it may not read are "
    "refused rather than absent";
constexpr char kPortRuleOnly[] =
    "a command runs without a network namespace of its own: only Landlock's port rule keeps its connections to "
    "the proxy's port, on any address";
constexpr char kNoNetwork[] =
    "a command runs without any network, its proxy included: it has no network namespace of its own, and "
    "Landlock's port rule needs ABI 4";
constexpr char kSignalsUnheld[] =
    "a command can signal the machine's processes of its user one at a time (seccomp refuses signals to all of "
    "them at once and to other process groups): it has no PID namespace of its own, and Landlock's signal scoping "
    "needs ABI 6";
constexpr char kWithoutLandlock[] =
    "a command runs without Landlock (this kernel has none): its namespaces and seccomp hold every rule";

std::string with_reason(std::string text, std::string const& reason) {
    return reason.empty() ? text : text + " (" + reason + ")";
}

std::string landlock_of(System const& system) {
    return " (this kernel: " + std::to_string(system.landlock_abi) + ")";
}

}  // namespace

std::vector<std::string> confinement_notices(System const& system, bool proxy, MissingWalls const& why) {
    std::vector<std::string> notices;
    if (!system.process_namespace)
        notices.push_back(with_reason(kWithoutNamespaces, why.namespaces));
    else if (!system.filesystem_view)
        notices.push_back(with_reason(kWithoutView, why.view));

    // Without a proxy the command has no network anyway, whichever wall refuses it.
    if (proxy && !system.network_namespace) {
        Wall network = first_wall(Rule::network, system);
        if (network == Wall::landlock)
            notices.push_back(system.process_namespace ? with_reason(kPortRuleOnly, why.namespaces) : kPortRuleOnly);
        else if (network == Wall::no_network)
            notices.push_back(kNoNetwork + landlock_of(system));
    }
    if (first_wall(Rule::signals, system) == Wall::nothing) notices.push_back(kSignalsUnheld + landlock_of(system));
    if (system.landlock_abi == 0) notices.push_back(kWithoutLandlock);
    return notices;
}

std::string nothing_holds_the_files(MissingWalls const& why) {
    std::string reason = why.view.empty() ? why.namespaces : why.view;
    return with_reason("nothing can hold a command's filesystem rules: there is no mount namespace", reason) +
           " and no Landlock in this kernel";
}

}  // namespace corbelwick::sandbox
