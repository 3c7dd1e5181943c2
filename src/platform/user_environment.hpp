#pragma once
// What the program needs to know of the user's session: where its files go and which
// language the user reads.
//
// Thread rules: every method may be called from any thread; answers do not change
// while the program runs.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace corbelwick::platform {

class UserEnvironment {
public:
    virtual ~UserEnvironment() = default;
    // The application data and configuration directories ("unknown path" when neither
    // the XDG variable nor a home directory gives one). Nothing is created here.
    virtual Result<std::filesystem::path> data_dir() const = 0;
    virtual Result<std::filesystem::path> config_dir() const = 0;
    // The user's locale name as the system states it ("zh_TW.UTF-8"), nullopt when none
    // is set ("C" and "POSIX" count as none).
    virtual std::optional<std::string> system_locale() const = 0;
};

}  // namespace corbelwick::platform
