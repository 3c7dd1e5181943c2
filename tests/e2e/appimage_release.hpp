#pragma once
// The AppImages the test command builds with scripts/package before the tests run (into
// <build>/appimages, with the test build's roots, updater key and update origin): "a",
// the release the tests start, and "b", a newer one written with --sign as a tree the
// update origin serves as it is. And the ways a desktop starts an image.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::test {

struct AppImageRelease {
    std::string version;
    std::filesystem::path image;  // <tree>/releases/v<version>/CorbelWick-<version>-x86_64.AppImage
    std::filesystem::path tree;   // what scripts/package --out wrote
};

// The release in <build>/appimages/<name>, if the test command made it.
std::optional<AppImageRelease> appimage_release(std::string const& name);

// Whether the tests must find the images (the test command says so): a missing image
// then fails the test instead of skipping it.
bool appimages_required();

// How the image is started.
enum class Start {
    fuse_as_root,         // mounted with FUSE by root
    fuse_as_user,         // by an unprivileged user, whose mount goes through fusermount3
    extract_and_run,      // --appimage-extract-and-run
    extract_and_run_env,  // APPIMAGE_EXTRACT_AND_RUN=1
};
char const* start_name(Start start);
// The same as a test name's part ("FuseAsRoot").
char const* start_id(Start start);
// How gtest names a case's start.
void PrintTo(Start start, std::ostream* out);

// The user an unprivileged start runs as (nobody).
constexpr uid_t kUnprivilegedUid = 65534;
constexpr gid_t kUnprivilegedGid = 65534;

// The command line that starts `image` with `arguments` as `start` says. An unprivileged
// start runs in a mount namespace of its own where /dev/fuse is open to every user, as
// desktops have it (this machine's may not be), and in a D-Bus session of that user's
// own; the files it must write (`home`) are handed to that user first
// (corbelwick-namespace-start, beside the tests).
std::vector<std::string> start_command(Start start, std::filesystem::path const& image,
                                       std::filesystem::path const& home, std::vector<std::string> arguments = {});
// `environment` completed for `start` (extract-and-run's variable).
void set_start_environment(Start start, std::map<std::string, std::string>& environment);

// The FUSE mounts below `folder` (the images' $TMPDIR in a test) as process `pid` sees
// them (its mount namespace may be one of its own).
std::vector<std::filesystem::path> fuse_mounts_below(std::filesystem::path const& folder, pid_t pid);

// The living processes whose executable lies below `folder`.
std::vector<pid_t> processes_running_from(std::filesystem::path const& folder);
// The file name of process `pid`'s executable; empty once it has ended.
std::string executable_name(pid_t pid);
// The living processes whose first word of the command line is `program`.
std::vector<pid_t> processes_started_as(std::filesystem::path const& program);

}  // namespace corbelwick::test
