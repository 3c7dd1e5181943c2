// A copy of the program that cannot replace itself (built from source, installed by a
// package manager) still learns of newer versions, but never fetches, asks, drains or
// records an expected version for an update it could not install.
#include "service_harness.hpp"

#include "updater/policy/policy.hpp"

namespace corbelwick::updater::service {
namespace {

using namespace testing_support;

constexpr char const* kUnsupported =
    "UPDATE_UNSUPPORTED: this program does not run from an AppImage, so it cannot replace itself; install the new "
    "version the way this copy was installed";

TEST(UpdateWithoutAnAppImage, ACheckReportsTheVersionDownloadAndInstallRefuseAtOnce) {
    ServiceHarness h;
    h.from_appimage = false;
    auto& service = h.start();  // automatic downloads allowed
    ASSERT_TRUE(service.preferences()->auto_download);
    h.release("0.3.0", "package");
    ASSERT_TRUE(commands::start(service, commands::UpdateOperation::check, std::nullopt));
    h.join_tasks();
    auto checked = service.snapshot();
    EXPECT_EQ(checked.status, "available") << error_text(checked.error).value_or("");
    EXPECT_EQ(checked.version, "0.3.0");
    ASSERT_TRUE(checked.candidate_id);
    EXPECT_EQ(h.requests_to(h.server.package_path("0.3.0")), 0u);

    // A local command keeps running throughout: nothing drains the local host.
    auto lease = h.desktop->admission.enter();
    ASSERT_TRUE(lease);
    using commands::UpdateOperation;
    for (auto [name, operation] : {std::pair{"download", UpdateOperation::download},
                                   std::pair{"install", UpdateOperation::install}}) {
        SCOPED_TRACE(name);
        auto revision = service.snapshot().revision;
        auto requests = h.server.service.requests().size();
        ASSERT_TRUE(commands::start(service, operation, *checked.candidate_id));
        h.join_tasks();
        auto s = service.snapshot();
        EXPECT_EQ(s.status, "failed");
        EXPECT_EQ(error_text(s.error), kUnsupported);
        EXPECT_EQ(s.version, "0.3.0");  // still on show
        EXPECT_FALSE(s.operation_id);
        EXPECT_EQ(s.revision, revision + 1);  // the failure alone: no step began
        EXPECT_EQ(h.server.service.requests().size(), requests);
        EXPECT_EQ(h.last_status_line(), status_line("failed", "UPDATE_UNSUPPORTED", "0.3.0"));
    }
    EXPECT_TRUE(h.shown().empty());
    EXPECT_TRUE(h.events_named("corbelwick:update-save").empty());
    EXPECT_TRUE(h.desktop->admission.enter());  // still admitting: never drained
    EXPECT_TRUE(h.restarts().empty());
    EXPECT_EQ(test_support::read_all(h.dir / "app/CorbelWick.AppImage"), "#!/bin/sh\nexit 0\n");

    // No expected version was recorded, so the next start has nothing to report.
    auto file = h.dir / "config/updater-preferences.json";
    if (std::filesystem::exists(file)) {
        auto stored = preferences::parse_preferences(test_support::read_all(file));
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->expected_version);
    }
    EXPECT_FALSE(service.snapshot().preferences->expected_version);
    auto next_start = preferences::load_preferences(file, *parse_version(kRunning));
    EXPECT_TRUE(next_start.preferences);
    EXPECT_FALSE(next_start.error);
}

TEST(UpdateWithoutAnAppImage, AnImageThatIsNotOursIsRefusedTheSameWay) {
    ServiceHarness h;
    EXPECT_TRUE(h.start().self_update());

    // The same program started with $APPIMAGE naming a link: refused from the start,
    // with the package's own reason.
    ServiceHarness other;
    std::filesystem::create_symlink(other.dir / "app/CorbelWick.AppImage", other.dir / "app/link.AppImage");
    auto config = other.config();
    linux_package::LinuxPackageConfig package;
    package.running_version = config.running_version;
    package.environment = fixed_environment({{"APPIMAGE", (other.dir / "app/link.AppImage").string()},
                                             {"APPDIR", (other.dir / "mount").string()}});
    package.running_executable = other.dir / "mount/usr/bin/corbelwick";
    config.package = std::make_shared<linux_package::LinuxPackage>(std::move(package));
    Service linked(std::move(config), preferences::Preferences::defaults(*parse_version(kRunning)), std::nullopt);
    EXPECT_EQ(linked.self_update().error().message,
              "UPDATE_UNSUPPORTED: $APPIMAGE is not a regular file; install the new version the way this copy was "
              "installed");
}

}  // namespace
}  // namespace corbelwick::updater::service
