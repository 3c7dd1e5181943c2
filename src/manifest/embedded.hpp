#pragma once
// The data files under manifest/, embedded into the program when it is built (the build
// turns each file into a byte array; see embed_files.cmake).

#include <string_view>

namespace corbelwick::manifest::embedded {

extern std::string_view const app_permissions;       // manifest/permissions/app.json
extern std::string_view const shell_permissions;     // manifest/permissions/shell.json
extern std::string_view const packaged_hub;          // manifest/capabilities/packaged-hub.json
extern std::string_view const packaged_main;         // manifest/capabilities/packaged-main.json
extern std::string_view const placeholder_page;      // manifest/placeholder/index.html
extern std::string_view const unreachable_page;      // manifest/unreachable/index.html
extern std::string_view const default_icon_rgba;     // manifest/icons/32x32.rgba

}  // namespace corbelwick::manifest::embedded
