#pragma once
// The program's line to the launcher: one end of a SOCK_SEQPACKET socket pair that the
// launcher finds at descriptor 3, the program holding the other end for as long as the
// command runs. It serves three ends:
//
//  - Life: the program never closes its end before the command has ended, so the end
//    of the line (the launcher reads end-of-file) means the program is gone, for
//    whatever reason, and the launcher kills the whole command at once.
//  - The time limit: the program's first message, queued before the launcher starts,
//    carries the command's limit, which the launcher enforces on its own as well.
//  - Reports: the launcher hands over the proxy's listener inside the command's network
//    namespace, and tells the program when the command runs with a weaker confinement
//    than usual, so the program can say so in its log.
//  - One network for every command: making a network namespace (and tearing it down
//    again) is a large share of a command's start, so the program keeps the first one a
//    launcher made and offers it to the next launchers, which enter it instead.
//
// The arguments and the environment stay exactly the program's; the line is the only
// channel besides them.

#include <string_view>

namespace corbelwick::sandbox::program_line {

inline constexpr int kDescriptor = 3;

// Program to launcher, first message: "timeout " and the limit in milliseconds, decimal.
inline constexpr std::string_view kTimeout = "timeout ";
// Launcher to program: this text with the listening socket attached (SCM_RIGHTS): the
// proxy's port on 127.0.0.1 inside the command's network namespace.
inline constexpr std::string_view kListener = "listener";
// Launcher to program: "notice " and one line of text for the program's log.
inline constexpr std::string_view kNotice = "notice ";
// Either way, with the network namespace attached and, when the launcher is not root,
// the user namespace that owns it after it: from the program, queued after the time
// limit, the namespaces to enter; from a launcher that made new ones, those namespaces
// for the program to keep. Only a loopback interface, up, is in it; the proxies' ports
// are the only things listening there.
inline constexpr std::string_view kNetwork = "network";

// The longest message either side sends or accepts.
inline constexpr std::size_t kLongestMessage = 512;

}  // namespace corbelwick::sandbox::program_line
