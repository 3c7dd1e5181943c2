#pragma once
// The updater package on Linux: release documents and packages over the program's own
// HTTPS client, minisign verification, and the AppImage as the installed program.

#include "common/durable_file.hpp"
#include "common/environment.hpp"
#include "common/semver.hpp"
#include "updater/package/linux/restart.hpp"
#include "updater/package/package.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::updater::linux_package {

struct LinuxPackageConfig {
    Version running_version;
    // PEM roots for every request; none: the compiled-in public roots. Tests give their CA.
    std::optional<std::string> trust_roots_pem;
    // Proxy variables, $APPIMAGE and $APPDIR; null: the process environment.
    Environment environment;
    // The program's own file; empty: /proc/self/exe.
    std::filesystem::path running_executable;
    // What the new program is started with (the program name aside): this launch's
    // arguments, less what must not come twice (the shell leaves out its links).
    std::vector<std::string> arguments;
    // The road the restart takes out of this process.
    RestartHooks restart;
    // Tests only: fails one step of the install.
    DurableFaultInjector install_fault;
};

class LinuxPackage final : public package::Package {
public:
    explicit LinuxPackage(LinuxPackageConfig config);

    Result<std::unique_ptr<package::PackageClient>, package::PackageError> client(package::ClientSettings settings) override;
    Result<package::VerifiedPackage, package::PackageError> download(package::Release const& release,
                                                                     package::DownloadCallbacks const& callbacks,
                                                                     package::StopQuestion const& stop) override;
    Result<void, package::PackageError> install(package::Release const& release,
                                                package::VerifiedPackage const& package) override;
    Result<void> self_replacement() const override { return self_replacement_; }
    Result<void, package::PackageError> restart() override;

    // At the program's start: removes what installs cut short left beside the image it
    // runs from (remove_interrupted_installs), when it runs from one. What the service
    // noted of such an install (the expected version, the journal) is its own.
    void remove_interrupted_installs() const;

private:
    std::filesystem::path running_executable() const;
    LinuxPackageConfig config_;
    Result<void> self_replacement_;
};

}  // namespace corbelwick::updater::linux_package
