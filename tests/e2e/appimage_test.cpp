// The program as users get it: the AppImage that scripts/package made, started the ways a
// desktop starts it, on this machine's display against the loopback service.

#include "appimage_release.hpp"
#include "desktop_session.hpp"
#include "x_screen.hpp"

#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace corbelwick::test {
namespace {

using test_support::kWait;
using test_support::wait_until;

#define REQUIRE_RELEASE(variable, name)                                                                  \
    auto variable = appimage_release(name);                                                            \
    if (!variable) {                                                                                   \
        if (appimages_required()) FAIL() << "no AppImage in " << CORBELWICK_TEST_APPIMAGES << "/" << name; \
        GTEST_SKIP() << "no AppImage was made (the test command makes them with scripts/package)";     \
    }

// A short command's exit status and standard output.
struct Outcome {
    int status = -1;
    std::string output;
    std::string error;
};

Outcome run(std::vector<std::string> command, std::filesystem::path const& folder, std::string const& name,
            std::map<std::string, std::string> environment = {}) {
    if (environment.empty()) environment["PATH"] = std::getenv("PATH");
    ProgramRun program(std::move(command), environment, folder, name);
    Outcome outcome;
    outcome.status = program.wait_exit(kWait).value_or(-1);
    outcome.output = program.standard_output();
    outcome.error = program.standard_error();
    return outcome;
}

// The image in a folder of the session's home, where the user who runs it may write.
std::filesystem::path install_image(DesktopSession const& session, AppImageRelease const& release) {
    auto image = session.home() / "Applications" / "CorbelWick.AppImage";
    std::filesystem::create_directories(image.parent_path());
    std::filesystem::copy_file(release.image, image, std::filesystem::copy_options::overwrite_existing);
    return image;
}

// The images' $TMPDIR: their mount points and extracted copies appear there.
std::filesystem::path image_tmp(DesktopSession const& session) {
    auto tmp = session.home() / "tmp";
    std::filesystem::create_directories(tmp);
    return tmp;
}

// Ends a program started from an image the way a desktop does: SIGTERM to the process it
// started as (the runtime), which passes it on to the program and cleans up after it.
void end_image(ProgramRun& program, std::filesystem::path const& image) {
    for (pid_t pid : processes_started_as(image)) ::kill(pid, SIGTERM);
    if (!program.wait_exit(kWait)) program.stop();
}

TEST(AppImage, IsATypeTwoImageWhoseFileSystemHoldsTheAppDir) {
    REQUIRE_RELEASE(release, "a");
    test_support::TempDir work;

    auto head = test_support::read_file(release->image).substr(0, 16);
    ASSERT_EQ(head.size(), 16u);
    EXPECT_EQ(head.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(head.substr(8, 3), std::string("AI\x02", 3)) << "the magic bytes of a type-2 AppImage";

    auto offset = run({release->image.string(), "--appimage-offset"}, work.path(), "offset");
    ASSERT_EQ(offset.status, 0) << offset.error;
    auto at = std::stoull(offset.output);
    std::ifstream image(release->image, std::ios::binary);
    image.seekg(static_cast<std::streamoff>(at));
    char magic[4] = {};
    image.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "hsqs") << "no SquashFS at the offset the runtime gives";

    auto version = run({release->image.string(), "--appimage-version"}, work.path(), "version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find(release->version), std::string::npos) << version.output;

    auto extracted = run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --appimage-extract", "sh", work.path().string(),
                          release->image.string()},
                         work.path(), "extract");
    ASSERT_EQ(extracted.status, 0) << extracted.error;
    auto root = work.path() / "squashfs-root";
    EXPECT_EQ(::access((root / "AppRun").c_str(), X_OK), 0) << "AppRun is missing or not executable";
    EXPECT_TRUE(std::filesystem::is_regular_file(root / ".DirIcon"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "corbelwick.png"));
    auto entry = root / "corbelwick.desktop";
    ASSERT_TRUE(std::filesystem::is_regular_file(entry));
    auto valid = run({"/usr/bin/desktop-file-validate", entry.string()}, work.path(), "validate");
    EXPECT_EQ(valid.status, 0) << valid.output << valid.error;
    auto text = test_support::read_file(entry);
    for (auto const* line : {"Icon=corbelwick\n", "MimeType=x-scheme-handler/corbelwick;\n", "Categories=",
                             "StartupWMClass=tamarox.corbelwick\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // What the program carries: its launcher, its extension, WebKit's helpers.
    for (auto const* file : {"usr/bin/corbelwick", "usr/bin/corbelwick-sandbox", "usr/lib/webkit2gtk-4.1/WebKitWebProcess",
                             "usr/lib/webkit2gtk-4.1/WebKitNetworkProcess", "usr/lib/libwebkit2gtk-4.1.so.0"})
        EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
}

class AppImageStart : public ::testing::TestWithParam<Start> {};

TEST_P(AppImageStart, ServesThePageFromTheImagesFilesAndLeavesNothingBehind) {
    REQUIRE_RELEASE(release, "a");
    Start const start = GetParam();
    {
        if (::geteuid() != 0 && (start == Start::fuse_as_user || start == Start::fuse_as_root))
            GTEST_SKIP() << start_name(start) << " needs the test to be root";
        DesktopSession session;
        auto image = install_image(session, *release);
        auto tmp = image_tmp(session);
        auto environment = session.environment();
        environment["TMPDIR"] = tmp.string();
        set_start_environment(start, environment);
        ProgramRun program(start_command(start, image, session.home()), environment, session.home(),
                           "image-start");

        auto info = session.report("desktop_info");
        ASSERT_TRUE(info) << program.standard_error();
        EXPECT_EQ((*info)["ok"]["appVersion"], release->version) << info->dump() << program.standard_error();

        // It runs from the image's files: mounted below its $TMPDIR, or copied there; WebKit's
        // web process is the image's own.
        bool fuse = start == Start::fuse_as_root || start == Start::fuse_as_user;
        auto mounts = fuse_mounts_below(tmp, program.pid());
        EXPECT_EQ(mounts.size(), fuse ? 1u : 0u);
        std::vector<pid_t> from_image;
        wait_until([&] {
            from_image = processes_running_from(tmp);
            return from_image.size() >= 2;  // the program and at least one WebKit helper
        });
        std::set<std::string> names;
        for (pid_t pid : from_image) names.insert(executable_name(pid));
        EXPECT_TRUE(names.contains("WebKitWebProcess")) << "the web process is not the image's";

        if (start == Start::fuse_as_root) {
            // The entry it writes for links names the image, not the mount, and is its place
            // in the menus, with its icon in the user's theme.
            auto entry = session.home() / "data" / "applications" / "tamarox.corbelwick.desktop";
            ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry); })) << program.standard_error();
            auto text = test_support::read_file(entry);
            EXPECT_NE(text.find("Exec=\"" + image.string() + "\" %u\n"), std::string::npos) << text;
            EXPECT_NE(text.find("TryExec=" + image.string() + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("Icon=tamarox.corbelwick\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("NoDisplay"), std::string::npos) << text;
            EXPECT_EQ(text.find(tmp.string()), std::string::npos) << "the entry names the mount point";
            auto valid = run({"/usr/bin/desktop-file-validate", entry.string()}, session.home(), "validate");
            EXPECT_EQ(valid.status, 0) << valid.output << valid.error;
            EXPECT_TRUE(std::filesystem::is_regular_file(session.home() / "data" / "icons" / "hicolor" / "256x256" /
                                                         "apps" / "tamarox.corbelwick.png"));
        }

        end_image(program, image);
        // Nothing of the image is left: no mount, no copy, no process.
        EXPECT_TRUE(wait_until([&] { return processes_running_from(tmp).empty(); }));
        std::vector<std::string> left;
        for (auto const& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(fuse_mounts_below(tmp, ::getpid()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, AppImageStart,
                         ::testing::Values(Start::fuse_as_root, Start::fuse_as_user, Start::extract_and_run,
                                           Start::extract_and_run_env),
                         [](auto const& info) { return std::string(start_id(info.param)); });

// A desktop gives a window the name and icon of the entry it matches: under X11 the entry
// whose StartupWMClass is the window's class, under Wayland the entry named after its
// application id. Started by the image's AppRun, the main window must match the entry the
// program writes.
class AppImageWindow : public ::testing::TestWithParam<bool> {};  // under Wayland

TEST_P(AppImageWindow, MatchesTheEntryTheProgramWrites) {
    REQUIRE_RELEASE(release, "a");
    ChatPageOptions page;
    page.wayland = GetParam();
    DesktopSession session(page);
    auto image = install_image(session, *release);
    auto environment = session.environment();
    environment["TMPDIR"] = image_tmp(session).string();
    set_start_environment(Start::extract_and_run, environment);
    ProgramRun program(start_command(Start::extract_and_run, image, session.home()), environment, session.home(),
                       "image-window");
    ASSERT_TRUE(session.report("desktop_info")) << program.standard_error();

    std::string const identifier = "tamarox.corbelwick";
    auto entry = session.home() / "data" / "applications" / (identifier + ".desktop");
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(entry); })) << program.standard_error();
    auto text = test_support::read_file(entry);
    EXPECT_NE(text.find("StartupWMClass=" + identifier + "\n"), std::string::npos) << text;
    if (page.wayland) {
        std::vector<std::string> ids;
        ASSERT_TRUE(wait_until([&] {
            ids = session.wayland_application_ids();
            return !ids.empty();
        })) << "no window gave an application id";
        for (auto const& id : ids) EXPECT_EQ(id, identifier);
    } else {
        std::optional<WindowClass> found;
        ASSERT_TRUE(wait_until([&] {
            found = window_class(session.display(), "CorbelWick");
            return found.has_value();
        })) << "no main window with a WM_CLASS";
        EXPECT_EQ(found->name, identifier);
        EXPECT_EQ(found->instance, identifier);
    }
    end_image(program, image);
}

INSTANTIATE_TEST_SUITE_P(EachDisplay, AppImageWindow, ::testing::Values(false, true),
                         [](auto const& info) { return std::string(info.param ? "Wayland" : "X11"); });

// The host's copies of every library the image carries are hidden, and so are WebKit's
// helpers: what the program loads and starts must be its own.
TEST(AppImage, StartsWithTheSystemsCopiesOfItsLibrariesHidden) {
    REQUIRE_RELEASE(release, "a");
    if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's files takes a mount namespace (root)";
    DesktopSession session;
    auto image = install_image(session, *release);
    auto tmp = image_tmp(session);

    auto offset = run({image.string(), "--appimage-offset"}, tmp, "offset").output;
    auto listing = run({"/usr/bin/unsquashfs", "-l", "-o", offset.substr(0, offset.find('\n')), image.string(), "usr/lib"}, tmp,
                       "list");
    ASSERT_EQ(listing.status, 0) << listing.error;
    std::vector<std::string> command{CORBELWICK_NAMESPACE_START};
    std::istringstream lines(listing.output);
    std::size_t hidden = 0;
    auto system_libraries = std::filesystem::path(CORBELWICK_SYSTEM_LIBDIR);
    for (std::string line; std::getline(lines, line);) {
        // "squashfs-root/usr/lib/<name>": the libraries themselves, not their subfolders.
        auto at = line.find("/usr/lib/");
        if (at == std::string::npos) continue;
        auto name = line.substr(at + 9);
        if (name.find('/') != std::string::npos || name.find(".so") == std::string::npos) continue;
        if (!std::filesystem::exists(system_libraries / name)) continue;
        command.insert(command.end(), {"--hide", (system_libraries / name).string()});
        ++hidden;
    }
    EXPECT_GT(hidden, 50u) << listing.output;
    command.insert(command.end(), {"--hide", CORBELWICK_WEBKIT_HELPER_DIR, "--hide",
                                   (system_libraries / "gio" / "modules" / "libgiognutls.so").string(), "--",
                                   image.string()});
    auto environment = session.environment();
    environment["TMPDIR"] = tmp.string();
    ProgramRun program(command, environment, session.home(), "hidden");

    auto info = session.report("desktop_info");
    ASSERT_TRUE(info) << program.standard_error();
    EXPECT_EQ((*info)["ok"]["appVersion"], release->version) << program.standard_error();
    // The web process is the image's, with the image's injected bundle and the program's
    // web-process extension loaded.
    std::optional<pid_t> web_process;
    wait_until([&] {
        for (pid_t pid : processes_running_from(tmp))
            if (executable_name(pid) == "WebKitWebProcess")
                web_process = pid;
        return web_process.has_value();
    });
    ASSERT_TRUE(web_process) << "no web process runs from the image";
    auto maps = test_support::read_file("/proc/" + std::to_string(*web_process) + "/maps");
    EXPECT_NE(maps.find("libwebkit2gtkinjectedbundle.so"), std::string::npos);
    EXPECT_NE(maps.find("libcorbelwick-frames.so"), std::string::npos);
    end_image(program, image);
}

// Where FUSE is missing the image says so in one line that names the way out.
TEST(AppImage, WithoutFuseOneLineNamesExtractAndRun) {
    REQUIRE_RELEASE(release, "a");
    if (::geteuid() != 0) GTEST_SKIP() << "taking FUSE away takes a mount namespace (root)";
    test_support::TempDir home;
    std::filesystem::create_directories(home.path() / "tmp");
    auto image = home.path() / "CorbelWick.AppImage";
    std::filesystem::copy_file(release->image, image);
    struct Case {
        char const* what;
        std::vector<std::string> command;
    };
    std::string const user = std::to_string(kUnprivilegedUid) + ":" + std::to_string(kUnprivilegedGid);
    Case const cases[] = {
        {"a user without fusermount3",
         {CORBELWICK_NAMESPACE_START, "--fuse-for-all", "--hide", "/usr/bin/fusermount3", "--hide", "/bin/fusermount3",
          "--give", home.path().string(), "--user", user, "--", image.string()}},
        {"a system without the FUSE device",
         {CORBELWICK_NAMESPACE_START, "--hide", "/dev/fuse", "--hide", "/usr/bin/fusermount3", "--", image.string()}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> environment{{"PATH", std::getenv("PATH")},
                                                       {"TMPDIR", (home.path() / "tmp").string()}};
        auto outcome = run(c.command, home.path(), "no-fuse", environment);
        EXPECT_NE(outcome.status, 0);
        EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1) << outcome.error;
        EXPECT_NE(outcome.error.find("--appimage-extract-and-run"), std::string::npos) << outcome.error;
        EXPECT_TRUE(std::filesystem::is_empty(home.path() / "tmp")) << "a mount point was left";
    }
}

}  // namespace
}  // namespace corbelwick::test
