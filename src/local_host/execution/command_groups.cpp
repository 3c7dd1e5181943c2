#include "local_host/execution/command_groups.hpp"

#include <csignal>

namespace corbelwick::local_host {

void CommandGroups::end_all() {
    groups_.close([](pid_t group) { ::kill(-group, SIGKILL); });
}

}  // namespace corbelwick::local_host
