#pragma once
// The lines of the sandbox profile, in one place for both sides: the program writes
// them (src/local_host/execution/sandbox_profile.cpp) and the launcher accepts exactly
// them (tools/sandbox/sandbox_profile.cpp), so the two can never drift apart.
//
// Why macOS paths (/System, /private/etc/ssl/cert.pem) appear in a Linux profile: the
// profile text is the program's fixed contract, byte for byte the same on every system
// the program runs on. On Linux nothing resolves these paths. The launcher only checks
// that the text is one of the two profiles below, takes from it the three things that
// vary (the workspace root, the proxy port, whether the TLS files may be read), and
// confines the command by its own Linux allow-list: the Landlock rules in
// tools/sandbox/landlock_rules.cpp (kSystemPaths, kTlsPaths) and the filesystem view
// the command sees, which shows the same paths.

#include <iterator>
#include <string_view>

namespace corbelwick::sandbox::profile_lines {

// The base profile: these lines, then the workspace line, then kTail.
inline constexpr std::string_view kHead[] = {
    "(version 1)",
    "(deny default)",
    "(allow process-exec process-fork)",
    "(allow signal (target self))",
    "(allow sysctl-read)",
    "(allow file-read-metadata)",
    R"((allow file-read* (literal "/") (literal "/usr") (literal "/System")))",
    R"((allow file-read* (subpath "/usr/lib") (subpath "/System/Library") (subpath "/bin") (subpath "/usr/bin")))",
    R"((allow file-read* (subpath "/System/Volumes/Preboot/Cryptexes/OS")))",
};
// The workspace line: the prefix, the canonical root written as a JSON string, the suffix.
inline constexpr std::string_view kRootPrefix = "(allow file-read* file-write* (subpath ";
inline constexpr std::string_view kRootSuffix = "))";
inline constexpr std::string_view kTail[] = {
    R"((allow file-read* file-write* (literal "/dev/null")))",
    R"((allow file-read* (literal "/dev/urandom") (literal "/dev/random")))",
};
inline constexpr std::size_t kBaseLines = std::size(kHead) + 1 + std::size(kTail);

// The command profile adds an empty line, the network line (the prefix, the proxy port
// in decimal, the suffix) and the TLS line.
inline constexpr std::string_view kNetworkPrefix = R"((allow network-outbound (remote ip "localhost:)";
inline constexpr std::string_view kNetworkSuffix = "\"))";
inline constexpr std::string_view kTlsFiles =
    R"((allow file-read* (literal "/private/etc/ssl/openssl.cnf") (literal "/private/etc/ssl/cert.pem")))";
inline constexpr std::size_t kCommandLines = kBaseLines + 3;

}  // namespace corbelwick::sandbox::profile_lines
