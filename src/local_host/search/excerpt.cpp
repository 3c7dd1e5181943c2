#include "local_host/search/excerpt.hpp"

#include <algorithm>

namespace corbelwick::local_host {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string_view excerpt_of(std::string_view line, std::size_t match, std::size_t lead, std::size_t length) {
    std::size_t start = std::min(match, line.size());
    while (start > 0 && start < line.size() && is_continuation(line[start]))
        --start;
    for (std::size_t stepped = 0; stepped < lead && start > 0; ++stepped) {
        --start;
        while (start > 0 && is_continuation(line[start]))
            --start;
    }
    std::size_t end = start;
    for (std::size_t taken = 0; taken < length && end < line.size(); ++taken) {
        ++end;
        while (end < line.size() && is_continuation(line[end]))
            ++end;
    }
    return line.substr(start, end - start);
}

}  // namespace corbelwick::local_host
