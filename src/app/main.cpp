// The program's entry: builds the application context, then runs the first steps of the
// setup sequence (data directory, local host, remote host) for real. The window shell
// that hosts the service's pages plugs in after these steps; until it does, the program
// reports where its local host lives and exits.

#include "common/environment.hpp"
#include "local_host/local_host.hpp"
#include "manifest/assets.hpp"
#include "manifest/context.hpp"
#include "platform/directories/app_directories.hpp"
#include "remote_host/remote_host.hpp"

#include <cstdio>
#include <string>

namespace {

using namespace corbelwick;

constexpr int kSetupFailureStatus = 101;

// A failing setup step ends the start with its text; the steps before it stay done.
[[noreturn]] void fail_setup(std::string const& text) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", text.c_str());
    std::exit(kSetupFailureStatus);
}

}  // namespace

int main() {
    manifest::ApplicationContext context = manifest::build_context_or_exit(manifest::AssetTable::embedded());
    Environment environment = system_environment();

    auto data_dir = platform::app_data_dir(environment, context.configuration.identifier);
    if (!data_dir) fail_setup(data_dir.error().message);

    auto local = local_host::LocalHost::open(*data_dir);
    if (!local) fail_setup(local.error().text());

    auto remote = remote_host::RemoteHost::create(*local, context.configuration.identifier);
    if (!remote) fail_setup(remote.error().message);

    std::printf("%s %s: local host ready in %s\n", context.configuration.product_name.c_str(),
                context.configuration.version.c_str(), data_dir->c_str());
    // Quitting ends every running command's process group first.
    (*local)->end_running_commands();
    return 0;
}
