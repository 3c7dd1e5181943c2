#pragma once
// A whole file's bytes, for checking what a test or the program wrote ("" when the
// file cannot be read).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corbelwick::test_support {

inline std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace corbelwick::test_support
