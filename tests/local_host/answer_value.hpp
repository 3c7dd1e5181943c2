#pragma once
// For tests that dispatch calls in-process and look at what came back.

#include <gtest/gtest.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "local_host/host_error.hpp"
#include "local_host/invocation.hpp"

namespace corbelwick::local_host::testing {

// The value a dispatch answered with, once its text has been checked: the text is what
// the service gets, so it must be the value's compact canonical JSON, on a first run as
// on a replay.
inline HostResult<nlohmann::json> answer_value(HostResult<Answer> answer) {
    if (!answer) return std::move(answer).error();
    EXPECT_EQ(answer->json, write_canonical_json(answer->value));
    return std::move(answer->value);
}

}  // namespace corbelwick::local_host::testing
