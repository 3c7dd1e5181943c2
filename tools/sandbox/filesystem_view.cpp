#include "filesystem_view.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "allow_list.hpp"
#include "outcome.hpp"

namespace corbelwick::sandbox {
namespace {

// Where the view is put together before it becomes the root. The mount over it exists
// only in this namespace, and every tree that goes into the view was cloned before, so
// a workspace below /tmp is no trouble.
constexpr char kAssembly[] = "/tmp";

// Names that tools expect in /dev, leading into the command's own /proc.
struct DevLink {
    char const* path;
    char const* target;
};
constexpr DevLink kDevLinks[] = {
    {"/dev/fd", "/proc/self/fd"},
    {"/dev/stdin", "/proc/self/fd/0"},
    {"/dev/stdout", "/proc/self/fd/1"},
    {"/dev/stderr", "/proc/self/fd/2"},
};

// One thing the view will hold at `path`.
struct Part {
    enum class Kind { tree, link, proc } kind;
    std::string path;
    int tree = -1;     // kind tree: a detached copy of the machine's mount tree
    bool directory = false;
    std::string target;  // kind link
};

class Plan {
public:
    Plan() = default;
    Plan(Plan const&) = delete;
    Plan& operator=(Plan const&) = delete;
    ~Plan() {
        for (auto const& part : parts_)
            if (part.tree >= 0) ::close(part.tree);
    }

    std::vector<Part> const& parts() const { return parts_; }

    // Clones what `path` names (the path itself, or where it leads with
    // `follow_links`), with the mount attributes of `access`.
    Result<void> add_tree(char const* path, Access access, bool follow_links) {
        struct stat st {};
        if ((follow_links ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return failure(std::string("reading ") + path);
        bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
        unsigned flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
        int tree = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, path, flags));
        if (tree < 0) return failure(std::string("cloning ") + path);
        parts_.push_back({Part::Kind::tree, path, tree, S_ISDIR(st.st_mode), {}});
        // Devices must stay devices; nothing else in the view may hold one. Only the
        // workspace and /dev/null can be written.
        mount_attr attributes{};
        attributes.attr_set = MOUNT_ATTR_NOSUID | (device ? MOUNT_ATTR_NOEXEC : MOUNT_ATTR_NODEV) |
                              (access == Access::read_write ? 0 : MOUNT_ATTR_RDONLY);
        if (::syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) != 0)
            return failure(std::string("setting the attributes of ") + path);
        return {};
    }

    Result<void> add_workspace(std::string const& root) {
        int tree = static_cast<int>(
            ::syscall(SYS_open_tree, AT_FDCWD, root.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW));
        if (tree < 0) return failure("cloning the workspace");
        parts_.push_back({Part::Kind::tree, root, tree, true, {}});
        mount_attr attributes{};
        attributes.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
        if (::syscall(SYS_mount_setattr, tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) != 0)
            return failure("setting the attributes of the workspace");
        return {};
    }

    void add_link(std::string path, std::string target) {
        parts_.push_back({Part::Kind::link, std::move(path), -1, false, std::move(target)});
    }
    void add_proc() { parts_.push_back({Part::Kind::proc, "/proc", -1, true, {}}); }

private:
    std::vector<Part> parts_;
};

Result<void> plan_allowed(Plan& plan, AllowedPath const& allowed) {
    struct stat st {};
    if (::lstat(allowed.path, &st) != 0) {
        if (!allowed.required && (errno == ENOENT || errno == ENOTDIR)) return {};
        return failure(std::string("reading ") + allowed.path);
    }
    if (std::strcmp(allowed.path, "/proc") == 0) {
        plan.add_proc();
        return {};
    }
    if (S_ISLNK(st.st_mode) && !allowed.follow_links) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(allowed.path, target, sizeof target);
        if (n < 0 || n == sizeof target) return failure(std::string("reading the link ") + allowed.path);
        plan.add_link(allowed.path, std::string(target, static_cast<std::size_t>(n)));
        return {};
    }
    if (allowed.follow_links && ::stat(allowed.path, &st) != 0 && !allowed.required) return {};
    return plan.add_tree(allowed.path, allowed.access, allowed.follow_links);
}

// The path `path` of the view while it is assembled.
std::string assembled(std::string const& path) { return kAssembly + path; }

// Makes every directory above `path` in the view.
Result<void> make_parents(std::string const& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string directory = assembled(path.substr(0, slash));
        if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return failure("making " + directory);
    }
    return {};
}

Result<void> place(Part const& part) {
    TRY(make_parents(part.path));
    std::string at = assembled(part.path);
    switch (part.kind) {
        case Part::Kind::link:
            if (::symlink(part.target.c_str(), at.c_str()) != 0) return failure("making the link " + part.path);
            return {};
        case Part::Kind::proc:
            if (::mkdir(at.c_str(), 0555) != 0) return failure("making " + at);
            // Read-only: a root command could otherwise write the kernel's settings
            // (/proc/sys) where Landlock is missing.
            if (::mount("proc", at.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
                return failure("mounting /proc");
            return {};
        case Part::Kind::tree:
            break;
    }
    if (part.directory) {
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return failure("making " + at);
    } else {
        int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return failure("making " + at);
        ::close(fd);
    }
    if (::syscall(SYS_move_mount, part.tree, "", AT_FDCWD, at.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return failure("placing " + part.path);
    return {};
}

// A path of the environment that names the workspace through a link: the view leads it
// there too. Nothing when it is the root itself or does not lead there.
void lead_to_workspace(Plan& plan, char const* path, std::string const& root) {
    if (!path || path[0] != '/' || root == path) return;
    char* resolved = ::realpath(path, nullptr);
    if (!resolved) return;
    bool same = root == resolved;
    std::free(resolved);
    std::string link = path;
    while (link.size() > 1 && link.back() == '/') link.pop_back();
    // Only a plain absolute path: no "." or ".." that would place the link elsewhere.
    if (!same || link == root || link.find("/.") != std::string::npos || link.find("//") != std::string::npos) return;
    plan.add_link(std::move(link), root);
}

Result<void> place_all(Plan const& plan) {
    for (auto const& part : plan.parts()) TRY(place(part));
    for (auto const& link : kDevLinks) {
        TRY(make_parents(link.path));
        if (::symlink(link.target, assembled(link.path).c_str()) != 0) return failure("making /dev links");
    }
    return {};
}

// Assembles the view over kAssembly; where that fails, the assembly is taken away again.
Result<void> assemble(Plan const& plan) {
    if (::mount("tmpfs", kAssembly, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k") != 0)
        return failure("mounting the view's root");
    auto placed = place_all(plan);
    if (!placed) ::umount2(kAssembly, MNT_DETACH);
    return placed;
}

// A step on the assembled view; where it fails, the assembly is taken away again.
Result<void> on_assembly(bool done, char const* what) {
    if (done) return {};
    Error error = failure(what);
    ::umount2(kAssembly, MNT_DETACH);
    return error;
}

// Clones every tree before anything is mounted, while the machine's paths are still
// what they name, assembles the view and moves it over the machine's root, which it
// covers from then on. (Where pivot_root would take the machine's root away, it also
// visits every process of the machine, which costs more than all of the view; a covered
// mount cannot be reached by any path, and the command can neither unmount nor change
// its root.)
Result<void> cover_root(SandboxPolicy const& policy, std::initializer_list<char const*> home_paths) {
    Plan plan;
    for (auto const& allowed : kSystemPaths) TRY(plan_allowed(plan, allowed));
    if (policy.tls_files)
        for (auto const& allowed : kTlsPaths) TRY(plan_allowed(plan, allowed));
    TRY(plan.add_workspace(policy.root));
    for (char const* path : home_paths) lead_to_workspace(plan, path, policy.root);
    TRY(assemble(plan));
    TRY(on_assembly(::chdir(kAssembly) == 0, "entering the view"));
    return on_assembly(::mount(".", "/", nullptr, MS_MOVE, nullptr) == 0, "moving the view over the root");
}

}  // namespace

View enter_filesystem_view(SandboxPolicy const& policy, std::initializer_list<char const*> home_paths,
                           std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        why = failure("making a mount namespace").message;
        return View::unavailable;
    }
    // The mounts are copies of the original namespace's, still propagating to them: made
    // private first, so that nothing mounted here reaches the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = failure("making the mounts private").message;
        return View::unavailable;
    }

    char cwd[PATH_MAX];
    auto covered = ::getcwd(cwd, sizeof cwd) ? cover_root(policy, home_paths)
                                             : Result<void>(failure("reading the working directory"));
    if (!covered) {
        // As without a view: the machine's mounts, and a /proc of the command's own.
        why = std::move(covered).error().message;
        if (::chdir(cwd) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
            why += "; " + failure("mounting /proc").message;
        return View::unavailable;
    }

    if (::chroot(".") != 0 || ::chdir("/") != 0) {
        why = failure("entering the view's root").message;
        return View::failed;
    }
    if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) != 0) {
        why = failure("making the view's root read-only").message;
        return View::failed;
    }
    // The workspace is at the same path in the view; the old working directory is not.
    if (::chdir(cwd) != 0) {
        why = failure("entering the working directory in the view").message;
        return View::failed;
    }
    return View::made;
}

}  // namespace corbelwick::sandbox
