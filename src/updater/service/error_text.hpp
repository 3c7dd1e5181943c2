#pragma once
// The service answers every error as its text (Result<T, std::string>); this turns the
// errors of the helpers it calls into that text, for map_error:
//
//   TRY(next.save(config_.preferences_path).map_error(as_text));

#include "common/result.hpp"
#include "updater/network/failure.hpp"

#include <string>

namespace corbelwick::updater::service {

struct AsText {
    std::string operator()(Error error) const { return std::move(error.message); }
    std::string operator()(network::Failure const& failure) const { return failure.message(); }
};
inline constexpr AsText as_text;

}  // namespace corbelwick::updater::service
