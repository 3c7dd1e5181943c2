#pragma once
// What the program's log says about a command that some rule holds by less than its
// first wall (walls.hpp): one line per weaker wall, the reasons included.

#include <string>
#include <vector>

#include "walls.hpp"

namespace corbelwick::sandbox {

struct MissingWalls {
    std::string namespaces;  // why the namespaces, or one of them, could not be made
    std::string view;        // why the filesystem view could not be made
};

// Nothing when every rule has its first wall. `proxy`: the command has a proxy to reach.
std::vector<std::string> confinement_notices(System const& system, bool proxy, MissingWalls const& why);

// Why the launcher refuses where nothing holds the filesystem rules.
std::string nothing_holds_the_files(MissingWalls const& why);

}  // namespace corbelwick::sandbox
