#include "shell/access/web_url.hpp"

#include "common/utf8.hpp"
#include "manifest/configuration.hpp"
#include "shell/access/white_space.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>

namespace corbelwick::shell {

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
