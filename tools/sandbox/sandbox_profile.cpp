#include "sandbox_profile.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "sandbox_launcher/profile_lines.hpp"

namespace corbelwick::sandbox {
namespace {

using namespace profile_lines;

Error line_error(std::size_t index, std::string_view what) {
    return Error("profile line " + std::to_string(index + 1) + ": " + std::string(what));
}

// Splits at line feeds; every line, the last included, must end with one.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The root as the program writes it: a JSON string holding an absolute path.
std::optional<std::string> read_root(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    auto value = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string()) return std::nullopt;
    auto root = value.get<std::string>();
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos) return std::nullopt;
    return root;
}

std::optional<std::uint16_t> read_port(std::string_view digits) {
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return port;
}

}  // namespace

Result<SandboxPolicy> read_profile(std::string_view text) {
    auto lines = split_lines(text);
    if (!lines) return Error("profile does not end with a line feed");
    if (lines->size() != kBaseLines && lines->size() != kCommandLines)
        return Error("profile has " + std::to_string(lines->size()) + " lines");

    std::size_t index = 0;
    for (auto expected : kHead) {
        if ((*lines)[index] != expected) return line_error(index, "not understood");
        ++index;
    }

    SandboxPolicy policy;
    std::string_view root_line = (*lines)[index];
    if (!root_line.starts_with(kRootPrefix) || !root_line.ends_with(kRootSuffix))
        return line_error(index, "not understood");
    root_line.remove_prefix(kRootPrefix.size());
    root_line.remove_suffix(kRootSuffix.size());
    auto root = read_root(root_line);
    if (!root) return line_error(index, "workspace root is not an absolute path written as a JSON string");
    policy.root = std::move(*root);
    ++index;

    for (auto expected : kTail) {
        if ((*lines)[index] != expected) return line_error(index, "not understood");
        ++index;
    }
    if (index == lines->size()) return policy;

    if (!(*lines)[index].empty()) return line_error(index, "not understood");
    ++index;
    std::string_view network = (*lines)[index];
    if (!network.starts_with(kNetworkPrefix) || !network.ends_with(kNetworkSuffix))
        return line_error(index, "not understood");
    network.remove_prefix(kNetworkPrefix.size());
    network.remove_suffix(kNetworkSuffix.size());
    auto port = read_port(network);
    if (!port) return line_error(index, "proxy port is not a port number");
    policy.proxy_port = *port;
    ++index;
    if ((*lines)[index] != kTlsFiles) return line_error(index, "not understood");
    policy.tls_files = true;
    return policy;
}

}  // namespace corbelwick::sandbox
