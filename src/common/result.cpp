#include "common/result.hpp"

#include <string.h>

#include <ostream>

namespace corbelwick {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r: returns a pointer to the text (maybe a static one), never fails.
    char const* text = strerror_r(errnum, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::ostream& operator<<(std::ostream& out, Error const& error) { return out << error.message; }

Error Error::from_os(int errnum) {
    Error error(os_error_text(errnum));
    error.os_code = errnum;
    return error;
}

}  // namespace corbelwick
