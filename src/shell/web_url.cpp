#include "shell/web_url.hpp"

#include "common/utf8.hpp"
#include "manifest/configuration.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>

namespace corbelwick::shell {

namespace {

// The Unicode White_Space characters, so a value pasted with a no-break space or an
// ideographic space around it reads the same as one with plain blanks.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8 and its length.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    std::uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {code, length};
}

// Strips leading and trailing white space from valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto [code, length] = code_point_at(text, first);
        if (!is_white_space(code)) break;
        first += length;
    }
    std::size_t end = first;
    for (std::size_t i = first; i < text.size();) {
        auto [code, length] = code_point_at(text, i);
        i += length;
        if (!is_white_space(code)) end = i;
    }
    return text.substr(first, end - first);
}

}  // namespace

Result<Url> resolve_app_url(Environment const& environment, std::string_view path) {
    std::optional<std::string> configured;
    if (environment) configured = environment(kWebBaseVariable);
    std::string base_text = configured && is_valid_utf8(*configured)
                                ? std::string(trim_white_space(*configured))
                                : std::string(manifest::web_origin());
    auto base = TRY(Url::parse(base_text));
    if (base.has_credentials() || base.scheme() != "https") return Error(std::string(kHttpsRequiredText));
    return base.resolve(path);
}

bool is_desktop_web_url(Environment const& environment, Url const& url) {
    auto trusted = resolve_app_url(environment, "/dashboard");
    if (!trusted) return false;
    return url.scheme() == trusted->scheme() && url.hostname() == trusted->hostname() &&
           url.has_host() == trusted->has_host() && url.port_or_default() == trusted->port_or_default();
}

}  // namespace corbelwick::shell
