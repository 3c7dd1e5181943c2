#pragma once
// The hub's last geometry, "hub-window.json" in the application data directory: one
// compact object {"x","y","width","height"} in logical points (outer top-left corner,
// content size). Written when the hub closes; of what is read back only the width is
// used, to size the next hub.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace corbelwick::hub_window {

inline constexpr std::string_view kGeometryFileName = "hub-window.json";

struct Geometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(Geometry const&) const = default;
};

// The saved geometry: an object with the four keys as numbers (each once, other keys
// ignored) or an array of exactly four numbers. A missing, unreadable, malformed, huge
// or non-regular file gives none.
std::optional<Geometry> read_geometry(std::filesystem::path const& file);

// Replaces the file atomically (temporary file, sync, rename), so a crash never leaves
// half a file; the directory is not created.
Result<void> write_geometry(std::filesystem::path const& file, Geometry const& geometry);

}  // namespace corbelwick::hub_window
