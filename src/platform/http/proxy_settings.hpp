#pragma once
// The proxy an https request goes through, from the conventional variables: https_proxy,
// else all_proxy (lower case first, then upper case, as libcurl reads them), with
// no_proxy naming hosts that go direct. Read through the injected environment so that a
// test's requests never depend on the machine's own proxy settings.

#include <string>

#include "common/environment.hpp"

namespace corbelwick::platform::http {

struct ProxySettings {
    std::string proxy;     // empty: connect directly
    std::string no_proxy;  // libcurl's list form ("*" or comma-separated hosts)
};

ProxySettings proxy_settings(Environment const& environment);

}  // namespace corbelwick::platform::http
