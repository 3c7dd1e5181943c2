#include "platform/http/proxy_settings.hpp"

#include <initializer_list>
#include <optional>

namespace corbelwick::platform::http {
namespace {

std::optional<std::string> first_set(Environment const& environment, std::initializer_list<char const*> names) {
    for (char const* name : names) {
        auto value = environment(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

ProxySettings proxy_settings(Environment const& environment) {
    ProxySettings settings;
    if (auto proxy = first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) {
        settings.proxy = *proxy;
        settings.no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"}).value_or("");
    }
    return settings;
}

}  // namespace corbelwick::platform::http
