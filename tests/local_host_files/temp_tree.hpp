#pragma once
// The files tests use the shared temporary directory under their own names.

#include "support/temp_dir.hpp"

namespace corbelwick::local_host::testing {

using TempTree = test_support::TempDir;
using test_support::mode_of;
using test_support::read_all;

}  // namespace corbelwick::local_host::testing
