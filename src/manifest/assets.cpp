#include "manifest/assets.hpp"

#include "manifest/embedded.hpp"

namespace corbelwick::manifest {

AssetTable AssetTable::embedded() {
    AssetTable table;
    table.entries_.emplace("/index.html", embedded::placeholder_page);
    return table;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return std::string(it->second);
}

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    for (auto const& [path, bytes] : entries_) out.push_back(path);
    return out;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view) const { return {}; }

}  // namespace corbelwick::manifest
