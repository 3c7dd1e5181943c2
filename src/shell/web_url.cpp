#include "shell/web_url.hpp"

#include "manifest/configuration.hpp"

#include <optional>
#include <string>

namespace corbelwick::shell {

namespace {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t min;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; }
        else return false;
        if (i + extra >= text.size()) return false;
        std::uint32_t code = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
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
