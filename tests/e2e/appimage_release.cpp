#include "appimage_release.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corbelwick::test {

std::optional<AppImageRelease> appimage_release(std::string const& name) {
    auto tree = std::filesystem::path(CORBELWICK_TEST_APPIMAGES) / name;
    std::error_code error;
    for (auto const& folder : std::filesystem::directory_iterator(tree / "releases", error)) {
        auto version = folder.path().filename().string().substr(1);  // "v1.2.3"
        auto image = folder.path() / ("CorbelWick-" + version + "-x86_64.AppImage");
        if (std::filesystem::is_regular_file(image)) return AppImageRelease{version, image, tree};
    }
    return std::nullopt;
}

bool appimages_required() {
    char const* value = std::getenv("CORBELWICK_REQUIRE_APPIMAGES");
    return value && std::string(value) == "1";
}

char const* start_name(Start start) {
    switch (start) {
        case Start::fuse_as_root: return "FUSE, as root";
        case Start::fuse_as_user: return "FUSE, as an unprivileged user";
        case Start::extract_and_run: return "--appimage-extract-and-run";
        case Start::extract_and_run_env: return "APPIMAGE_EXTRACT_AND_RUN=1";
    }
    return "?";
}

char const* start_id(Start start) {
    switch (start) {
        case Start::fuse_as_root: return "FuseAsRoot";
        case Start::fuse_as_user: return "FuseAsUser";
        case Start::extract_and_run: return "ExtractAndRun";
        case Start::extract_and_run_env: return "ExtractAndRunVariable";
    }
    return "Unknown";
}

void PrintTo(Start start, std::ostream* out) { *out << start_id(start); }

std::vector<std::string> start_command(Start start, std::filesystem::path const& image,
                                       std::filesystem::path const& home, std::vector<std::string> arguments) {
    std::vector<std::string> command;
    if (start == Start::fuse_as_user) {
        std::string const user = std::to_string(kUnprivilegedUid) + ":" + std::to_string(kUnprivilegedGid);
        command = {CORBELWICK_NAMESPACE_START, "--fuse-for-all", "--give", home.string(), "--user", user, "--",
                   "dbus-run-session", "--"};
    }
    command.push_back(image.string());
    if (start == Start::extract_and_run) command.push_back("--appimage-extract-and-run");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

void set_start_environment(Start start, std::map<std::string, std::string>& environment) {
    if (start == Start::extract_and_run_env) environment["APPIMAGE_EXTRACT_AND_RUN"] = "1";
    // The user's session bus is one of its own (dbus-run-session), not the test's.
    if (start == Start::fuse_as_user) environment.erase("DBUS_SESSION_BUS_ADDRESS");
}

std::vector<std::filesystem::path> fuse_mounts_below(std::filesystem::path const& folder, pid_t pid) {
    std::vector<std::filesystem::path> found;
    std::ifstream mounts("/proc/" + std::to_string(pid) + "/mountinfo");
    auto prefix = folder.string() + "/";
    for (std::string line; std::getline(mounts, line);) {
        // "<id> <parent> <dev> <root> <mount point> <options> ... - <type> <source> ..."
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        auto type_at = line.find(" - ");
        if (type_at == std::string::npos || line.compare(type_at + 3, 4, "fuse") != 0) continue;
        if (point.starts_with(prefix)) found.emplace_back(point);
    }
    return found;
}

namespace {

template <typename Match>
std::vector<pid_t> processes_where(Match match) {
    std::vector<pid_t> found;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool zombie = false;
        while (std::getline(status, line))
            if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
        if (!zombie && match(entry.path())) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

}  // namespace

std::vector<pid_t> processes_running_from(std::filesystem::path const& folder) {
    auto prefix = folder.string() + "/";
    return processes_where([&](std::filesystem::path const& process) {
        std::error_code error;
        auto exe = std::filesystem::read_symlink(process / "exe", error);
        return !error && exe.string().starts_with(prefix);
    });
}

std::string executable_name(pid_t pid) {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

std::vector<pid_t> processes_started_as(std::filesystem::path const& program) {
    return processes_where([&](std::filesystem::path const& process) {
        std::ifstream cmdline(process / "cmdline", std::ios::binary);
        std::string first;
        std::getline(cmdline, first, '\0');
        return first == program.string();
    });
}

}  // namespace corbelwick::test
