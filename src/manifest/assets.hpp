#pragma once
// The embedded web assets: the packaged front end, which holds the placeholder page
// alone. Read-only, fixed when the program is built.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corbelwick::manifest {

class AssetTable {
public:
    // The table built into the program: "/index.html" only.
    static AssetTable embedded();

    // The asset's bytes for an exact path, else nullopt.
    std::optional<std::string> get(std::string_view path) const;
    std::vector<std::string> paths() const;
    // Content-security hashes of a page: the table carries none.
    std::vector<std::string> csp_hashes(std::string_view page) const;

private:
    std::map<std::string, std::string_view, std::less<>> entries_;
};

}  // namespace corbelwick::manifest
