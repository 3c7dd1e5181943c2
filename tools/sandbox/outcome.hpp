#pragma once
// What a step of the launcher gives back: its value, or why it failed, in the words that
// end up in the launcher's message ("opening /usr: Permission denied").

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::sandbox {

// The failure of the system call just made: `what`, then the system's text for errno.
inline Error failure(std::string_view what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace corbelwick::sandbox
