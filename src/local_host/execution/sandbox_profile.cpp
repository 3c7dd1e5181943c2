#include "local_host/execution/sandbox_profile.hpp"

#include <system_error>

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace corbelwick::local_host {
namespace {

constexpr std::string_view kBaseHead =
    "(version 1)\n"
    "(deny default)\n"
    "(allow process-exec process-fork)\n"
    "(allow signal (target self))\n"
    "(allow sysctl-read)\n"
    "(allow file-read-metadata)\n"
    "(allow file-read* (literal \"/\") (literal \"/usr\") (literal \"/System\"))\n"
    "(allow file-read* (subpath \"/usr/lib\") (subpath \"/System/Library\") (subpath \"/bin\") (subpath \"/usr/bin\"))\n"
    "(allow file-read* (subpath \"/System/Volumes/Preboot/Cryptexes/OS\"))\n"
    "(allow file-read* file-write* (subpath ";
constexpr std::string_view kBaseTail =
    "))\n"
    "(allow file-read* file-write* (literal \"/dev/null\"))\n"
    "(allow file-read* (literal \"/dev/urandom\") (literal \"/dev/random\"))\n";
constexpr std::string_view kNetworkHead = "\n(allow network-outbound (remote ip \"localhost:";
constexpr std::string_view kNetworkTail = "\"))\n";
constexpr std::string_view kTlsFiles =
    "(allow file-read* (literal \"/private/etc/ssl/openssl.cnf\") (literal \"/private/etc/ssl/cert.pem\"))\n";

}  // namespace

HostResult<std::string> isolation_probe_profile(std::filesystem::path const& root) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(root, error);
    if (error) return HostError::from_errno(error.value());
    std::string const& bytes = canonical.native();
    if (!is_valid_utf8(bytes)) return HostError(codes::INVALID_PATH, "Workspace path must be UTF-8.");

    std::string profile(kBaseHead);
    profile += write_json_string(bytes);
    profile += kBaseTail;
    return profile;
}

HostResult<std::string> command_profile(std::filesystem::path const& root, std::uint16_t proxy_port) {
    auto profile = TRY(isolation_probe_profile(root));
    profile += kNetworkHead;
    profile += std::to_string(proxy_port);
    profile += kNetworkTail;
    profile += kTlsFiles;
    return profile;
}

}  // namespace corbelwick::local_host
