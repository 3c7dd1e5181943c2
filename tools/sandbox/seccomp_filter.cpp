#include "seccomp_filter.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include "seccomp_programs.hpp"

namespace corbelwick::sandbox {

static_assert(std::size(compiled::kSeccompPrograms) == kSeccompVariants);

Result<void> apply_seccomp(SeccompExtras extras) {
    auto const program = compiled::kSeccompPrograms[seccomp_variant(extras)];
    sock_fprog loaded{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &loaded, 0, 0) != 0) return failure("loading the seccomp filter");
    return {};
}

}  // namespace corbelwick::sandbox
