#pragma once
// Hands a URL to the user's default browser.
//
// Thread rules: may be called from any thread; it never waits for the browser.

#include "common/result.hpp"

#include <string>

namespace corbelwick::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens the URL through the desktop's URL handlers, never through a command shell,
    // so no character of the URL can become a command. Fails with the desktop's text
    // when no handler takes it.
    virtual Result<void> open_url(std::string const& url) = 0;
};

}  // namespace corbelwick::platform
