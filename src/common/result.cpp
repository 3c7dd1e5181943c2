#include "common/result.hpp"

#include <string.h>

namespace corbelwick {

Error Error::from_os(int errnum) {
    char buffer[256];
    // GNU strerror_r: returns a pointer to the text (maybe a static one), never fails.
    char const* text = strerror_r(errnum, buffer, sizeof buffer);
    Error error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
    error.os_code = errnum;
    return error;
}

}  // namespace corbelwick
