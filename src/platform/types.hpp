#pragma once
// Plain values that cross the platform boundary: geometry, monitors, icons and the
// configuration entry a window is built from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::platform {

// Pages that the shell serves from the program itself (the embedded assets) are loaded
// from this scheme, "corbelwick-app://localhost/<path>". Only such pages count as local
// to the access control; the service's https pages never do.
inline constexpr std::string_view kPackagedPageScheme = "corbelwick-app";
inline constexpr std::string_view kPackagedPageOrigin = "corbelwick-app://localhost";

// "corbelwick-app://localhost/index.html" for "index.html" or "/index.html".
std::string packaged_page_url(std::string_view path);

// Physical pixels: what the window system reports and accepts.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(PhysicalPosition const&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(PhysicalSize const&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition work_area_position;  // the area not covered by panels and docks
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
    bool operator==(Monitor const&) const = default;
};

// Uncompressed pixels, four 8-bit channels (red, green, blue, alpha), row by row.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(Icon const&) const = default;
};

// What a window first shows: a packaged page (a path of the embedded assets) or an
// external URL.
struct WindowUrl {
    enum class Kind { packaged, external };
    Kind kind = Kind::packaged;
    std::string value;  // "index.html", or an absolute URL text

    static WindowUrl packaged(std::string path) { return {Kind::packaged, std::move(path)}; }
    static WindowUrl external(std::string url) { return {Kind::external, std::move(url)}; }
    bool operator==(WindowUrl const&) const = default;
};

// One window entry of the configuration. Sizes are logical points. Settings that are not
// listed keep the window system's defaults (decorations, shadow, file drops accepted,
// not always on top, ...).
struct WindowConfig {
    std::string label = "main";
    WindowUrl url = WindowUrl::packaged("index.html");
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool create_at_start = true;  // false: the program builds the window itself
    bool visible = true;
    bool resizable = true;
    bool focus = true;
    bool decorations = true;
    bool operator==(WindowConfig const&) const = default;
};

}  // namespace corbelwick::platform
