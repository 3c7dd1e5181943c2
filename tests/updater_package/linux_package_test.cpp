#include "updater/package/linux/linux_package.hpp"
#include "updater/package/linux/appimage.hpp"

#include "updater_support/release_server.hpp"
#include "common/uuid.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace corbelwick::updater::linux_package {
namespace {

using namespace std::chrono_literals;
using ::corbelwick::test::HttpReply;
using package::ClientSettings;
using package::DownloadCallbacks;
using package::PackageErrorKind;
using package::Release;

struct LinuxPackageTest : ::testing::Test {
    fixtures::ReleaseServer server;
    test_support::TempDir dir{"cw-appimage"};

    LinuxPackageConfig config() {
        LinuxPackageConfig c;
        c.running_version = *parse_version("0.3.0-rc.8");
        c.trust_roots_pem = server.ca_pem();
        c.environment = fixed_environment({});
        return c;
    }
    ClientSettings settings() {
        ClientSettings s;
        s.public_key = server.signer.public_key();
        s.target = "linux-x86_64";
        s.endpoints = {server.origin() + "/updates/stable.json"};
        s.headers = {{"Cache-Control", "no-cache"}};
        s.options = [](platform::http::ClientConfig& c) {
            c.follow_redirects = false;
            c.read_timeout = 60s;
        };
        return s;
    }
    Result<std::optional<Release>, package::PackageError> check(LinuxPackage& package) {
        auto client = package.client(settings());
        EXPECT_TRUE(client);
        return (*client)->check([] { return false; });
    }
    // A release of `version` whose package is `bytes`, as a check finds it.
    Release release_of(std::string const& version, std::string const& bytes) {
        server.publish(policy::Channel::stable, server.manifest(version, bytes));
        server.serve_package(version, bytes);
        LinuxPackage package(config());
        auto found = check(package);
        EXPECT_TRUE(found && *found);
        return **found;
    }
};

TEST_F(LinuxPackageTest, CheckOffersOnlyANewerReleaseForTheTarget) {
    LinuxPackage package(config());
    auto manifest = server.manifest("0.3.0", "new package");
    server.publish(policy::Channel::stable, manifest);
    auto found = check(package);
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.3.0");
    EXPECT_EQ((*found)->notes, "Release 0.3.0");
    EXPECT_EQ((*found)->url, server.origin() + server.package_path("0.3.0"));
    EXPECT_EQ((*found)->signature, manifest["platforms"]["linux-x86_64"]["signature"]);
    EXPECT_EQ((*found)->raw, manifest);
    EXPECT_EQ(server.service.requests().back().header("cache-control"), "no-cache");

    for (std::string version : {"0.3.0-rc.8", "0.3.0-rc.7", "0.2.9"}) {
        SCOPED_TRACE(version);
        server.publish(policy::Channel::stable, server.manifest(version, "old"));
        auto none = check(package);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    HttpReply no_content;
    no_content.status = 204;
    server.reply_manifest(policy::Channel::stable, no_content);
    auto nothing = check(package);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST_F(LinuxPackageTest, CheckErrorsAreNotReleases) {
    LinuxPackage package(config());
    auto no_target = server.manifest("1.0.0", "p");
    no_target["platforms"].erase("linux-x86_64");
    HttpReply missing;
    missing.status = 404;
    HttpReply moved;
    moved.status = 302;
    moved.headers = {{"Location", "/updates/preview.json"}};
    struct Case {
        char const* name;
        HttpReply answer;
        PackageErrorKind kind;
    };
    auto body = [](std::string text) {
        HttpReply r;
        r.body = std::move(text);
        return r;
    };
    HttpReply drop;
    drop.drop = true;
    Case const cases[] = {
        {"404", missing, PackageErrorKind::other},
        {"redirect not followed", moved, PackageErrorKind::other},
        {"not JSON", body("nope"), PackageErrorKind::other},
        {"no package for the target", body(no_target.dump()), PackageErrorKind::other},
        {"too large", body(std::string(2 * 1024 * 1024, ' ')), PackageErrorKind::other},
        {"dropped", drop, PackageErrorKind::http_client},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_manifest(policy::Channel::stable, c.answer);
        auto found = check(package);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind, c.kind);
    }
    EXPECT_EQ(network::package_failure(check(package).error()).code, "UPDATE_NETWORK");
}

TEST_F(LinuxPackageTest, ClientSettingsAreCheckedWhenBuilt) {
    LinuxPackage package(config());
    auto bad_key = settings();
    bad_key.public_key = "bm90IGEga2V5";
    EXPECT_FALSE(package.client(bad_key));
    auto plain = settings();
    plain.endpoints = {"http://127.0.0.1:1/updates/stable.json"};
    EXPECT_FALSE(package.client(plain));
    auto none = settings();
    none.endpoints.clear();
    EXPECT_FALSE(package.client(none));
    auto header = settings();
    header.headers = {{"X-Evil", "a\r\nb: c"}};
    EXPECT_FALSE(package.client(header));
}

TEST_F(LinuxPackageTest, DownloadReportsProgressThenVerifies) {
    std::string bytes(3 * 1024 * 1024 + 5, 'a');
    for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i % 256);
    auto release = release_of("0.3.0", bytes);
    LinuxPackage package(config());
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    int finished = 0;
    DownloadCallbacks callbacks{[&](std::size_t piece, std::optional<std::uint64_t> total) {
                                    EXPECT_EQ(finished, 0);
                                    received += piece;
                                    announced = total;
                                },
                                [&] { ++finished; }, 512ull * 1024 * 1024};
    auto downloaded = package.download(release, callbacks, [] { return false; });
    ASSERT_TRUE(downloaded) << downloaded.error().chain.display();
    EXPECT_EQ(downloaded->bytes(), bytes);
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(announced, bytes.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(server.service.requests().back().header("cache-control"), "no-cache");

    // The same release with other bytes on the server: the signature no longer matches.
    server.serve_package("0.3.0", bytes + "!");
    finished = 0;
    auto altered = package.download(release, callbacks, [] { return false; });
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().kind, PackageErrorKind::signature_verification);
}

TEST_F(LinuxPackageTest, TheSizeLimitHoldsWhateverTheLengthSays) {
    auto release = release_of("0.3.0", "small");
    LinuxPackage package(config());
    std::uint64_t received = 0;
    DownloadCallbacks callbacks{[&](std::size_t piece, std::optional<std::uint64_t>) { received += piece; }, {}, 1000};
    struct Case {
        char const* name;
        std::vector<std::string> raw;
        bool too_large;
    };
    Case const cases[] = {
        {"announces one byte over", {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", "x"}, true},
        {"announces the limit exactly", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", std::string(1000, 'x')}, false},
        {"no length, sends more", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(4000, 'x')}, true},
        {"chunked, sends more", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "7d0\r\n" + std::string(2000, 'x') + "\r\n0\r\n\r\n"}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.raw = c.raw;
        server.service.reply("GET", server.package_path("0.3.0"), reply);
        received = 0;
        auto downloaded = package.download(release, callbacks, [] { return false; });
        ASSERT_FALSE(downloaded);
        if (c.too_large) {
            EXPECT_EQ(downloaded.error().kind, PackageErrorKind::too_large);
            EXPECT_EQ(network::package_failure(downloaded.error()).message(), "UPDATE_PACKAGE_TOO_LARGE");
            EXPECT_LE(received, 4000u);
        } else {
            EXPECT_EQ(downloaded.error().kind, PackageErrorKind::signature_verification);
        }
    }
}

TEST_F(LinuxPackageTest, DownloadFailuresAndStops) {
    auto release = release_of("0.3.0", "package");
    LinuxPackage package(config());
    DownloadCallbacks callbacks{{}, {}, 1 << 20};

    HttpReply moved;
    moved.status = 302;
    moved.headers = {{"Location", server.package_path("0.3.0")}};
    server.service.reply("GET", server.package_path("0.3.0"), moved);
    auto redirected = package.download(release, callbacks, [] { return false; });
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().kind, PackageErrorKind::other);
    EXPECT_EQ(server.service.requests().size(), 2u);  // the check and one download request

    HttpReply cut;
    cut.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "part"};
    server.service.reply("GET", server.package_path("0.3.0"), cut);
    auto interrupted = package.download(release, callbacks, [] { return false; });
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().kind, PackageErrorKind::http_client);
    EXPECT_TRUE(network::package_failure(interrupted.error()).retryable);

    HttpReply stall;
    stall.raw = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "rest"};
    stall.piece_delay = 60s;
    server.service.reply("GET", server.package_path("0.3.0"), stall);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    auto started = std::chrono::steady_clock::now();
    auto stopped = package.download(release, callbacks, [&] { return stop.load(); });
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
}

// The AppImage stand-in: a script in a temporary directory, with the "mounted" AppDir
// holding the running executable.
struct InstallTest : LinuxPackageTest {
    std::filesystem::path image = dir / "CorbelWick.AppImage";
    std::filesystem::path appdir = dir / "mount";
    std::filesystem::path executable = dir / "mount/usr/bin/corbelwick";
    std::string const old_image = "#!/bin/sh\necho old\n";

    void SetUp() override {
        dir.write("CorbelWick.AppImage", old_image);
        std::filesystem::permissions(image, std::filesystem::perms(0755));
        dir.write("mount/usr/bin/corbelwick", "binary");
    }
    LinuxPackageConfig install_config(std::map<std::string, std::string, std::less<>> environment) {
        auto c = config();
        c.environment = fixed_environment(std::move(environment));
        c.running_executable = executable;
        return c;
    }
    std::map<std::string, std::string, std::less<>> appimage_env() {
        return {{"APPIMAGE", image.string()}, {"APPDIR", appdir.string()}};
    }
    package::VerifiedPackage verified(std::string bytes) {
        auto v = package::verify_package(server.signer.public_key(), server.signer.sign(bytes), bytes);
        EXPECT_TRUE(v);
        return *v;
    }
    std::vector<std::string> directory_entries() {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(InstallTest, ReplacesTheAppImageAtomicallyWithAnExecutable) {
    LinuxPackage package(install_config(appimage_env()));
    std::string next = "#!/bin/sh\necho new\n";
    auto installed = package.install(Release{}, verified(next));
    ASSERT_TRUE(installed) << installed.error().chain.display();
    EXPECT_EQ(test_support::read_all(image), next);
    EXPECT_EQ(test_support::mode_of(image), 0755u);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"CorbelWick.AppImage", "mount"}));
}

TEST_F(InstallTest, AnImageThatCannotBeTrustedIsNeverWritten) {
    dir.write("elsewhere/corbelwick", "other program");
    dir.write("victim", "not ours to replace");
    dir.symlink((dir / "victim").string(), "link.AppImage");
    dir.mkdir("directory.AppImage");
    dir.write("foreign.AppImage", "another user's");
    bool foreign_owned = ::chown((dir / "foreign.AppImage").c_str(), 65534, 65534) == 0;
    struct Case {
        char const* name;
        std::map<std::string, std::string, std::less<>> environment;
    };
    auto env = [&](std::string appimage, std::string app_dir) {
        return std::map<std::string, std::string, std::less<>>{{"APPIMAGE", appimage}, {"APPDIR", app_dir}};
    };
    std::vector<Case> cases = {
        {"not an AppImage", {}},
        {"no APPDIR", {{"APPIMAGE", image.string()}}},
        {"empty APPIMAGE", env("", appdir)},
        {"relative APPIMAGE", env("CorbelWick.AppImage", appdir)},
        {"relative APPDIR", env(image, "mount")},
        {"a link", env(dir / "link.AppImage", appdir)},
        {"a directory", env(dir / "directory.AppImage", appdir)},
        {"missing", env(dir / "missing.AppImage", appdir)},
        {"executable outside APPDIR", env(image, dir / "elsewhere")},
        {"APPDIR is the executable's sibling by prefix", env(image, dir / "mou")},
    };
    if (foreign_owned) cases.push_back({"another user's file", env(dir / "foreign.AppImage", appdir)});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxPackage package(install_config(c.environment));
        auto installed = package.install(Release{}, verified("new"));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind, PackageErrorKind::other);
        EXPECT_EQ(network::package_failure(installed.error()).code, "UPDATE_PLUGIN_FAILED");
        // Known from the start, by the same check and with the same reason.
        auto replaceable = package.self_replacement();
        ASSERT_FALSE(replaceable);
        EXPECT_EQ(replaceable.error().message, installed.error().chain.display());
    }
    EXPECT_TRUE(LinuxPackage(install_config(appimage_env())).self_replacement());
    LinuxPackage plain(install_config({}));
    EXPECT_EQ(plain.install(Release{}, verified("new")).error().chain.display(), std::string(kNotAnAppImage));
    EXPECT_EQ(test_support::read_all(image), old_image);
    EXPECT_EQ(test_support::read_all(dir / "victim"), "not ours to replace");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.AppImage"));
    EXPECT_EQ(test_support::read_all(dir / "foreign.AppImage"), "another user's");
}

TEST_F(InstallTest, AFailedWriteLeavesTheOldImageAndNoTemporaryFile) {
    for (auto step : {DurableStep::create, DurableStep::write, DurableStep::sync_file, DurableStep::rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        auto c = install_config(appimage_env());
        c.install_fault = [step](DurableStep at) { return at == step ? ENOSPC : 0; };
        LinuxPackage package(std::move(c));
        auto installed = package.install(Release{}, verified(std::string(100000, 'n')));
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().chain.display().find("No space left on device"), std::string::npos);
        EXPECT_EQ(test_support::read_all(image), old_image);
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"CorbelWick.AppImage", "mount"}));
    }
}

// An install cut short (the process ended while it wrote) leaves its file beside the
// image; the next start removes exactly such files.
TEST_F(InstallTest, AStartRemovesTheFilesOfInstallsCutShortAndNothingElse) {
    auto stale = [](std::string tag) { return std::string(kInstallTempPrefix) + tag; };
    std::string const first = stale("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f");
    std::string const second = stale(new_uuid_v4());
    dir.write(first, std::string(100000, 'p'));
    dir.write(second, "");
    dir.write(stale("notes"), "the user's own");
    dir.write(stale("0f3c2d1e-9a8b-4c7d-8e6f-5a4b3c2d1e0f.bak"), "the user's own");
    dir.write("victim", "not ours to remove");
    dir.symlink((dir / "victim").string(), stale(new_uuid_v4()));
    dir.mkdir(stale(new_uuid_v4()));
    std::string const foreign = stale(new_uuid_v4());
    dir.write(foreign, "another user's");
    bool foreign_owned = ::chown((dir / foreign).c_str(), 65534, 65534) == 0;
    auto before = directory_entries();

    // Not run from an AppImage: nothing to look beside.
    LinuxPackage(install_config({})).remove_interrupted_installs();
    EXPECT_EQ(directory_entries(), before);

    LinuxPackage(install_config(appimage_env())).remove_interrupted_installs();
    auto expected = before;
    std::erase(expected, first);
    std::erase(expected, second);
    if (!foreign_owned) std::erase(expected, foreign);
    EXPECT_EQ(directory_entries(), expected);
    EXPECT_EQ(test_support::read_all(image), old_image);
    EXPECT_EQ(test_support::read_all(dir / "victim"), "not ours to remove");
}

TEST_F(InstallTest, RestartTakesTheQuitRoadThenStartsTheNewImageWithTheSameArguments) {
    auto record = dir / "started-with";
    // A descriptor this process holds without close-on-exec, as a socket can be.
    int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 3);
    auto fd_path = "/proc/self/fd/" + std::to_string(held);
    dir.write("CorbelWick.AppImage", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; if [ -e " + fd_path +
                                         " ]; then echo inherited; fi; } > " + record.string() + ".tmp && mv " +
                                         record.string() + ".tmp " + record.string() + "\n");
    std::filesystem::permissions(image, std::filesystem::perms(0755));
    std::vector<std::string> order;
    std::function<void()> last_step;
    auto c = install_config(appimage_env());
    c.arguments = {"corbelwick://open", "--flag", "two words"};
    c.restart.quit_then = [&](std::function<void()> start_new) {
        order.push_back("quit");
        last_step = std::move(start_new);
    };
    LinuxPackage package(std::move(c));
    ASSERT_TRUE(package.restart());
    EXPECT_EQ(order, (std::vector<std::string>{"quit"}));
    // Nothing starts before the road's end runs the last step.
    EXPECT_FALSE(std::filesystem::exists(record));
    ASSERT_TRUE(last_step);
    last_step();
    EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(record); }));
    // The same arguments, and none of this process's descriptors.
    EXPECT_EQ(test_support::read_all(record), "corbelwick://open\n--flag\ntwo words\n");
    ::close(held);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }

    // Not an AppImage, or an image that cannot be started: an error, and no quit.
    LinuxPackage nowhere(install_config({}));
    EXPECT_FALSE(nowhere.restart());
    std::filesystem::permissions(image, std::filesystem::perms(0644));
    auto d = install_config(appimage_env());
    d.restart.quit_then = [&](std::function<void()>) { order.push_back("quit"); };
    LinuxPackage unstartable(std::move(d));
    auto refused = unstartable.restart();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().chain.display().find("the new version could not be started"), std::string::npos);
    EXPECT_EQ(order.size(), 1u);
}

}  // namespace
}  // namespace corbelwick::updater::linux_package
