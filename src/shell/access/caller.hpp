#pragma once
// The window and page behind one command call. `page_url` is the shell's own record of
// the top-level frame's URL when the call arrived: every check of the call uses it, so a
// page that navigates while its call is being served cannot borrow the next page's
// rights.

#include "common/url/url.hpp"
#include "platform/window.hpp"

#include <memory>
#include <string>

namespace corbelwick::shell {

struct Caller {
    std::shared_ptr<platform::Window> window;
    std::string label;
    Url page_url;
};

}  // namespace corbelwick::shell
