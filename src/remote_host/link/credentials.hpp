#pragma once
// The device credentials kept in the key store: compact JSON
// {"id":…,"user_id":…,"token":…,"api_base":…} in that key order.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corbelwick::remote_host {

struct Credentials {
    std::string id;        // device ID given by the service at enrolment
    std::string user_id;   // the account that owns the device
    std::string token;     // the device's bearer token
    std::string api_base;  // the https API base in use at enrolment, exactly as chosen

    bool operator==(Credentials const&) const = default;
};

// Compact JSON with the keys in field order. Never fails.
std::string write_credentials(Credentials const& credentials);

// Reads an object with the four string members (any order, other members ignored) or an
// array of exactly four strings in field order. A missing key, a repeated key, a value
// that is not a string or any other shape fails; the error text names "struct
// Credentials". Callers show their own text instead of this one.
Result<Credentials> read_credentials(std::string_view text);

}  // namespace corbelwick::remote_host
