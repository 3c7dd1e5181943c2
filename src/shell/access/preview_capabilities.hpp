#pragma once
// The run-time capabilities of the file preview: who may open one, and what the preview
// window's page may call. Both also apply to the program's packaged pages.

#include "common/url/url.hpp"
#include "manifest/acl/authority.hpp"

#include <string_view>

namespace corbelwick::preview_window {

inline constexpr std::string_view kOpenerCapability = "preview-openers";
inline constexpr std::string_view kReaderCapability = "preview-reader";

shell::Capability opener_capability(Url const& trusted);
shell::Capability reader_capability(Url const& trusted);

}  // namespace corbelwick::preview_window
