#pragma once
// Random bytes from the kernel (getrandom(2)), for identifiers and temporary names.
// Not for keys' sake only: these are unpredictable, so a temporary name cannot be
// guessed and squatted by another local process.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corbelwick {

// Fills `out` completely. Aborts the process if the kernel cannot deliver random bytes
// (only possible before the pool is initialised at boot): there is no safe fallback.
void fill_random(std::span<std::uint8_t> out);

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumerics(std::size_t count);

}  // namespace corbelwick
