#include "local_host/execution/sandbox_profile.hpp"

#include <system_error>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "sandbox_launcher/profile_lines.hpp"
#include "local_host/host_texts.hpp"

namespace corbelwick::local_host {
namespace {

using namespace corbelwick::sandbox::profile_lines;

void append_line(std::string& profile, std::string_view line) {
    profile += line;
    profile += '\n';
}

}  // namespace

HostResult<std::string> isolation_probe_profile(std::filesystem::path const& root) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(root, error);
    if (error) return HostError::from_errno(error.value());
    std::string const& bytes = canonical.native();
    if (!is_valid_utf8(bytes)) return HostError(codes::INVALID_PATH, texts::kWorkspacePathMustBeUtf8);

    std::string profile;
    for (auto line : kHead) append_line(profile, line);
    profile += kRootPrefix;
    profile += write_json_string(bytes);
    append_line(profile, kRootSuffix);
    for (auto line : kTail) append_line(profile, line);
    return profile;
}

HostResult<std::string> command_profile(std::filesystem::path const& root, std::uint16_t proxy_port) {
    auto profile = TRY(isolation_probe_profile(root));
    profile += '\n';
    profile += kNetworkPrefix;
    profile += std::to_string(proxy_port);
    append_line(profile, kNetworkSuffix);
    append_line(profile, kTlsFiles);
    return profile;
}

}  // namespace corbelwick::local_host
