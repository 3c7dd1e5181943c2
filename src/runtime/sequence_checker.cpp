#include "runtime/sequence_checker.hpp"

#include <cstdio>
#include <cstdlib>

namespace corbelwick::runtime {

#ifndef NDEBUG
void SequenceChecker::off_sequence(std::source_location const& where) {
    std::fprintf(stderr, "%s:%u: %s: runs off the strand that owns its state\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::abort();
}
#endif

}  // namespace corbelwick::runtime
