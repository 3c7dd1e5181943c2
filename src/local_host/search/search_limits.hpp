#pragma once
// The bounds of one file search. Every axis is bounded so that a call from the service
// cannot hold a blocking thread, memory or the disk for long.

#include <chrono>
#include <cstddef>

namespace corbelwick::local_host::search_limits {

inline constexpr std::size_t kMaxPaths = 100;
// Bytes of the pattern's UTF-8 text, before literal escaping.
inline constexpr std::size_t kMaxPatternBytes = 4'096;
// Bytes of the compiled program (instruction count times instruction size).
inline constexpr std::size_t kMaxCompiledBytes = 2'097'152;
inline constexpr std::size_t kMaxFileBytes = 20'971'520;
inline constexpr std::size_t kMaxMatches = 100;
// No new file is started once this much time has passed since the search began.
inline constexpr std::chrono::seconds kTimeLimit{25};
// Characters (Unicode scalar values) of context before a match, and of a whole excerpt.
inline constexpr std::size_t kExcerptLead = 160;
inline constexpr std::size_t kExcerptChars = 1'000;

}  // namespace corbelwick::local_host::search_limits
