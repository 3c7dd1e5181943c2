#include "shell/access/runtime_capabilities.hpp"

#include "shell/access/native_access.hpp"
#include "shell/access/preview_capabilities.hpp"

namespace corbelwick::shell {

std::vector<Capability> runtime_capabilities(Url const& trusted) {
    return {native_access::web_capability(trusted), native_access::hub_capability(trusted),
            preview_window::opener_capability(trusted), preview_window::reader_capability(trusted)};
}

Result<void> add_runtime_capabilities(Authority& authority, Url const& trusted) {
    for (auto const& capability : runtime_capabilities(trusted)) TRY(authority.add_capability(capability));
    return {};
}

}  // namespace corbelwick::shell
