#pragma once
// The user's session as the XDG base directories and the POSIX locale variables state
// it. Pure: reads only the environment it is given.

#include "common/environment.hpp"
#include "platform/user_environment.hpp"

namespace corbelwick::platform::gtk {

class XdgUserEnvironment final : public UserEnvironment {
public:
    XdgUserEnvironment(Environment environment, std::string identifier);
    Result<std::filesystem::path> data_dir() const override;
    Result<std::filesystem::path> config_dir() const override;
    // LC_ALL, else LC_MESSAGES, else LANG; an empty value, "C" and "POSIX" count as unset.
    std::optional<std::string> system_locale() const override;

private:
    Environment environment_;
    std::string identifier_;
};

}  // namespace corbelwick::platform::gtk
