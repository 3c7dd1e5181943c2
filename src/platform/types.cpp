#include "platform/types.hpp"

namespace corbelwick::platform {

std::string packaged_page_url(std::string_view path) {
    std::string url(kPackagedPageOrigin);
    if (!path.starts_with('/')) url += '/';
    url += path;
    return url;
}

}  // namespace corbelwick::platform
