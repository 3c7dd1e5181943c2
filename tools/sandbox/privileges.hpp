#pragma once
// Process-wide hardening that comes before any confinement rule: nothing inherited,
// nothing privileged, nothing that can be regained by executing a program.

#include "outcome.hpp"

namespace corbelwick::sandbox {

// Closes every descriptor above the program's line (descriptor 3), so nothing the parent
// leaked (a socket, another command's pipe) reaches the command.
Result<void> close_inherited_descriptors();

// When started with capabilities (as root, or with file capabilities), locks the
// securebits so root never regains them on exec, empties the bounding and ambient sets,
// and clears the effective, permitted and inheritable sets. Fails closed.
Result<void> drop_capabilities();

// no_new_privs (set-user-ID bits and file capabilities stop working) and no core dumps.
Result<void> forbid_new_privileges();

}  // namespace corbelwick::sandbox
