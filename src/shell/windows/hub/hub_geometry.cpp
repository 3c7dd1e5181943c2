#include "shell/windows/hub/hub_geometry.hpp"

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "shell/settings/small_file.hpp"

#include <array>

namespace corbelwick::hub_window {

namespace {

constexpr std::array<char const*, 4> kKeys = {"x", "y", "width", "height"};

std::optional<Geometry> from_numbers(std::array<nlohmann::json const*, 4> const& values) {
    for (auto const* value : values)
        if (!value || !value->is_number()) return std::nullopt;
    return Geometry{values[0]->get<double>(), values[1]->get<double>(), values[2]->get<double>(),
                    values[3]->get<double>()};
}

}  // namespace

std::optional<Geometry> read_geometry(std::filesystem::path const& file) {
    auto bytes = shell::read_small_regular_file(file);
    if (!bytes) return std::nullopt;
    // The strict reader refuses a repeated key and anything but white space after the value.
    auto parsed = parse_strict_json(*bytes);
    if (!parsed) return std::nullopt;
    std::array<nlohmann::json const*, 4> values{};
    if (parsed->is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = parsed->find(kKeys[i]);
            values[i] = it == parsed->end() ? nullptr : &*it;
        }
    } else if (parsed->is_array() && parsed->size() == kKeys.size()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = &(*parsed)[i];
    }
    return from_numbers(values);
}

Result<void> write_geometry(std::filesystem::path const& file, Geometry const& geometry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["x"] = geometry.x;
    out["y"] = geometry.y;
    out["width"] = geometry.width;
    out["height"] = geometry.height;
    return replace_file_atomically(file, write_compact_json(out), ReplaceOptions{});
}

}  // namespace corbelwick::hub_window
