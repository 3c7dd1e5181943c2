// The whole update road with real images: image "a" runs, checks the build's update origin,
// which serves the tree scripts/package --sign wrote for the newer release "b", downloads
// and verifies b, installs it in place of itself and restarts from it.

#include "appimage_release.hpp"
#include "desktop_session.hpp"
#include "page_driver.hpp"
#include "update_origin.hpp"
#include "update_steps.hpp"

#include "support/read_file.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>


namespace corbelwick::test {
namespace {

using nlohmann::json;
using test_support::kWait;
using test_support::wait_until;

// The tree as an origin serves it: each file at its path below the tree.
void serve_tree(TestService& origin, std::filesystem::path const& tree) {
    for (auto const& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file()) continue;
        HttpReply reply;
        reply.body = test_support::read_file(entry.path());
        reply.content_type = entry.path().extension() == ".json" ? "application/json" : "application/octet-stream";
        origin.reply("GET", "/" + std::filesystem::relative(entry.path(), tree).generic_string(), reply);
    }
}

// The folders an extract-and-run start left in $TMPDIR.
std::vector<std::filesystem::path> copies_in(std::filesystem::path const& tmp) {
    std::vector<std::filesystem::path> found;
    for (auto const& entry : std::filesystem::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with(".appimage_run_")) found.push_back(entry.path());
    return found;
}

class AppImageUpdate : public ::testing::TestWithParam<Start> {};

TEST_P(AppImageUpdate, AnImageInstallsTheNextReleaseInPlaceOfItselfAndRestartsFromIt) {
    auto a = appimage_release("a");
    auto b = appimage_release("b");
    if (!a || !b) {
        if (appimages_required()) FAIL() << "no AppImages in " << CORBELWICK_TEST_APPIMAGES;
        GTEST_SKIP() << "no AppImages were made (the test command makes them with scripts/package)";
    }
    auto origin_options = update_origin_options();
    if (!origin_options) GTEST_SKIP() << "the build's update origin is not a loopback one with a test key";

    Start const start = GetParam();
    {
        if (start == Start::fuse_as_root && ::geteuid() != 0) GTEST_SKIP() << "mounting as root needs root";
        TestService origin(*origin_options);
        serve_tree(origin, b->tree);

        DesktopSession session;
        PageDriver driver(session, kSavingPage);
        auto image = session.home() / "Applications" / "CorbelWick.AppImage";
        std::filesystem::create_directories(image.parent_path());
        std::filesystem::copy_file(a->image, image);
        auto tmp = session.home() / "tmp";
        std::filesystem::create_directories(tmp);
        write_preferences(session, true);
        auto environment = session.environment();
        environment["TMPDIR"] = tmp.string();
        set_start_environment(start, environment);
        ProgramRun program(start_command(start, image, session.home()), environment, session.home(), "image-a");

        auto first = driver.call("desktop_info");
        ASSERT_TRUE(answered(first)) << first.dump() << program.standard_error();
        ASSERT_EQ(first["ok"]["appVersion"], a->version);
        auto a_mounts = fuse_mounts_below(tmp, ::getpid());
        auto a_copies = copies_in(tmp);
        EXPECT_EQ(a_mounts.size() + a_copies.size(), 1u);

        // Check and download: b is found, fetched and verified.
        ASSERT_EQ(driver.call("check_for_updates"), json({{"ok", nullptr}})) << program.standard_error();
        auto state = wait_for_download(driver, std::chrono::minutes(3));
        ASSERT_EQ(state["ok"]["status"], "ready") << state.dump() << program.standard_error();
        ASSERT_EQ(state["ok"]["version"], b->version);

        // Install: the user confirms, the page saves, the image is replaced, the program
        // restarts from it.
        ASSERT_EQ(driver.call("install_update", {{"candidateId", state["ok"]["candidateId"]}}), json({{"ok", nullptr}}));
        EXPECT_TRUE(confirm_install(session)) << "no confirmation dialog was answered";
        EXPECT_EQ(program.wait_exit(kWait), 0) << program.standard_error();
        driver.program_ended();

        json after;
        EXPECT_TRUE(wait_until([&] {
            after = driver.call("desktop_info");
            return answered(after) && after["ok"].value("appVersion", "") == b->version;
        })) << after.dump() << program.standard_error();
        EXPECT_TRUE(test_support::read_file(image) == test_support::read_file(b->image)) << "the image is not b";

        // b runs from its own mount or copy; a's is gone.
        auto b_mounts = fuse_mounts_below(tmp, ::getpid());
        auto b_copies = copies_in(tmp);
        for (auto const& mount : a_mounts)
            EXPECT_EQ(std::count(b_mounts.begin(), b_mounts.end(), mount), 0) << "a's mount is still there";
        for (auto const& copy : a_copies) EXPECT_FALSE(std::filesystem::exists(copy)) << "a's copy is still there";
        EXPECT_EQ(b_mounts.size() + b_copies.size(), 1u);

        for (pid_t pid : processes_started_as(image)) ::kill(pid, SIGTERM);
        EXPECT_TRUE(wait_until([&] { return processes_started_as(image).empty() && processes_running_from(tmp).empty(); }));
        driver.program_ended();
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, AppImageUpdate, ::testing::Values(Start::fuse_as_root, Start::extract_and_run),
                         [](auto const& info) { return std::string(start_id(info.param)); });

}  // namespace
}  // namespace corbelwick::test
