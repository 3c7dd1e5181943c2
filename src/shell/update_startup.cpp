#include "shell/update_startup.hpp"

namespace corbelwick::shell {

Result<void> default_update_startup(App const& app) {
    auto dir = TRY(app.desktop.user.config_dir());
    auto loaded = updater::preferences::load_preferences(dir / updater::preferences::kFileName,
                                                         app.context.package.version);
    app.state.manage(std::make_shared<UpdatePreferencesState>(UpdatePreferencesState{std::move(loaded)}));
    return {};
}

}  // namespace corbelwick::shell
