#pragma once
// Opens the trusted web origin's pages to the access control: the four run-time
// capabilities, added in the order web, hub, preview openers, preview reader.

#include "common/result.hpp"
#include "common/url/url.hpp"
#include "manifest/acl/authority.hpp"

#include <vector>

namespace corbelwick::shell {

// The four capabilities for the trusted URL, in the order they are added.
std::vector<Capability> runtime_capabilities(Url const& trusted);

// Adds them; the first failure is answered and the capabilities added before it stay.
Result<void> add_runtime_capabilities(Authority& authority, Url const& trusted);

}  // namespace corbelwick::shell
