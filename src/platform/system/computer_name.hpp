#pragma once
// The device name that enrolment and the native session send to the service: the name
// the user gave this computer (PRETTY_HOSTNAME in /etc/machine-info, as set by
// hostnamectl), else the kernel's host name.
//
// Safe to call from any thread; it reads a small file, so call it from a blocking
// context, not from the event loop.

#include <functional>
#include <string>

#include "common/result.hpp"

namespace corbelwick::platform {

// The failure texts, shown to the user as they stand.
namespace computer_name_error {
// Followed by the system's error text.
inline constexpr char const* kUnreadablePrefix = "Could not read computer name: ";
inline constexpr char const* kNotUtf8 = "Computer name is not valid UTF-8";
inline constexpr char const* kEmpty = "macOS computer name is empty";
}  // namespace computer_name_error

// Where the name comes from; tests point these elsewhere.
struct ComputerNameSources {
    // The systemd machine-info file; a missing file means "no pretty name".
    std::string machine_info_path = "/etc/machine-info";
    // The kernel host name (gethostname); an error is an `Error` with the OS text.
    std::function<Result<std::string>()> host_name;
};

// The kernel's host name through gethostname(2).
Result<std::string> system_host_name();

// The pretty host name when the machine-info file names a non-blank one, else the host
// name; trimmed of Unicode white space at both ends. Fails with
// "Could not read computer name: <system text>" when a source cannot be read,
// "Computer name is not valid UTF-8", or "macOS computer name is empty".
Result<std::string> computer_name(ComputerNameSources const& sources);
// The same with the real sources.
Result<std::string> computer_name();

}  // namespace corbelwick::platform
