#pragma once
// The rules of the command's seccomp filter (seccomp_filter.hpp), written with
// libseccomp. Only the filter compiler uses them: it turns each variant into the program
// the launcher loads, so no command pays for building the filter.

#include <seccomp.h>

#include "outcome.hpp"
#include "seccomp_filter.hpp"

namespace corbelwick::sandbox {

// The filter for `extras`; the caller releases it (seccomp_release).
Result<scmp_filter_ctx> seccomp_rules(SeccompExtras extras);

}  // namespace corbelwick::sandbox
