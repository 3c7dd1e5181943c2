// corbelwick-namespace-start: starts a program in a mount namespace of its own, with
// parts of the system changed as a test needs them, and optionally as another user.
//
//   corbelwick-namespace-start [--hide PATH]... [--fuse-for-all] [--user UID:GID]
//                              [--give PATH]... -- PROGRAM ARGUMENT...
//
// --hide binds an empty file (or an empty folder, for a folder) over PATH; --fuse-for-all
// binds a FUSE device node open to every user over /dev/fuse, as desktops have it;
// --give hands PATH (recursively) to the user; --user drops root for that user before
// PROGRAM runs (as its child; it ends with PROGRAM's status). Linked statically, and it does
// its work through system calls alone: it keeps working while the libraries it hides are
// hidden. Root only.

#include <fcntl.h>
#include <signal.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(std::string const& what) {
    std::fprintf(stderr, "corbelwick-namespace-start: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(125);
}

pid_t program;

void pass_on(int signal_number) {
    if (program > 0) ::kill(program, signal_number);
}

uid_t given_uid;
gid_t given_gid;

int give(char const* path, struct stat const*, int, struct FTW*) {
    if (::lchown(path, given_uid, given_gid) != 0) fail(std::string("chown ") + path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> hidden, given;
    bool fuse_for_all = false;
    bool as_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int at = 1;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        std::string option = argv[at];
        if (option == "--hide" && at + 1 < argc) hidden.push_back(argv[++at]);
        else if (option == "--give" && at + 1 < argc) given.push_back(argv[++at]);
        else if (option == "--fuse-for-all") fuse_for_all = true;
        else if (option == "--user" && at + 1 < argc && std::sscanf(argv[++at], "%u:%u", &uid, &gid) == 2) as_user = true;
        else {
            errno = EINVAL;
            fail("unknown option " + option);
        }
    }
    if (at + 1 >= argc) {
        errno = EINVAL;
        fail("no program after --");
    }

    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
    char scratch[] = "/tmp/corbelwick-namespace-XXXXXX";
    if (!::mkdtemp(scratch)) fail("mkdtemp");
    if (::mount("none", scratch, "tmpfs", 0, "mode=755") != 0) fail("tmpfs");
    std::string const empty_file = std::string(scratch) + "/empty";
    std::string const empty_folder = std::string(scratch) + "/empty-folder";
    // Not executable: a hidden program is not found rather than run as an empty script.
    int fd = ::open(empty_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) fail("empty file");
    ::close(fd);
    if (::mkdir(empty_folder.c_str(), 0755) != 0) fail("empty folder");
    for (auto const& path : hidden) {
        struct stat status{};
        if (::stat(path.c_str(), &status) != 0) continue;  // nothing to hide
        auto const& cover = S_ISDIR(status.st_mode) ? empty_folder : empty_file;
        if (::mount(cover.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("hide " + path);
    }
    if (fuse_for_all) {
        std::string const node = std::string(scratch) + "/fuse";
        if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(10, 229)) != 0 || ::chmod(node.c_str(), 0666) != 0)
            fail("FUSE device node");
        if (::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) fail("bind /dev/fuse");
    }
    if (as_user) {
        given_uid = uid;
        given_gid = gid;
        for (auto const& path : given)
            if (::nftw(path.c_str(), give, 32, FTW_PHYS) != 0) fail("give " + path);
    }
    // The program runs as a child; this process stays (as root) to take the scratch folder
    // away once it has ended, passing on the signals that end it.
    pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            fail("become the user");
        ::execvp(argv[at + 1], argv + at + 1);
        fail(std::string("exec ") + argv[at + 1]);
    }
    program = child;
    struct sigaction action{};
    action.sa_handler = pass_on;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::umount2(scratch, MNT_DETACH);
    ::rmdir(scratch);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
