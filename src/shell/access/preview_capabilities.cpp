#include "shell/access/preview_capabilities.hpp"

namespace corbelwick::preview_window {

shell::Capability opener_capability(Url const& trusted) {
    return {std::string(kOpenerCapability), {"main", "hub"}, {}, true,
            {trusted.origin().serialize()}, {"allow-open-file-preview"}};
}

shell::Capability reader_capability(Url const& trusted) {
    return {std::string(kReaderCapability), {"preview"}, {}, true,
            {trusted.origin().serialize()},
            {"allow-desktop-info", "allow-read-file-preview", "allow-close-file-preview"}};
}

}  // namespace corbelwick::preview_window
