#include "platform/directories/app_directories.hpp"

#include <gtest/gtest.h>

namespace corbelwick::platform {
namespace {

TEST(AppDirectories, FollowTheXdgBaseDirectories) {
    struct Case {
        std::map<std::string, std::string, std::less<>> variables;
        char const* data;    // nullptr: "unknown path"
        char const* config;
    };
    Case const cases[] = {
        {{{"HOME", "/home/ada"}}, "/home/ada/.local/share/tamarox.corbelwick", "/home/ada/.config/tamarox.corbelwick"},
        {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf/"}},
         "/data/tamarox.corbelwick", "/conf/tamarox.corbelwick"},
        // Relative or empty XDG values are ignored, as the base directory rules say.
        {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "relative"}, {"XDG_CONFIG_HOME", ""}},
         "/home/ada/.local/share/tamarox.corbelwick", "/home/ada/.config/tamarox.corbelwick"},
        {{{"XDG_DATA_HOME", "/data"}}, "/data/tamarox.corbelwick", nullptr},
        {{}, nullptr, nullptr},
        {{{"HOME", "home"}}, nullptr, nullptr},
    };
    for (auto const& c : cases) {
        auto environment = fixed_environment(c.variables);
        auto data = app_data_dir(environment, "tamarox.corbelwick");
        auto config = app_config_dir(environment, "tamarox.corbelwick");
        if (c.data) {
            EXPECT_EQ(data.value(), c.data);
        } else {
            EXPECT_EQ(data.error().message, "unknown path");
        }
        if (c.config) {
            EXPECT_EQ(config.value(), c.config);
        } else {
            EXPECT_EQ(config.error().message, "unknown path");
        }
    }
}

}  // namespace
}  // namespace corbelwick::platform
