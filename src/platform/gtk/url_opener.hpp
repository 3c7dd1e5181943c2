#pragma once
// Opens URLs with the desktop's default handler through GIO (never a command shell).

#include "platform/url_opener.hpp"

namespace corbelwick::platform::gtk {

class GioUrlOpener final : public UrlOpener {
public:
    Result<void> open_url(std::string const& url) override;
};

}  // namespace corbelwick::platform::gtk
