#include "mount_run.h"

#include "app_run.h"
#include "descriptors.h"
#include "texts.h"
#include "warm_up.h"

#include "squashfs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* After the program has ended, processes it left (a web process on its way out) may
 * still read from the image for this long before the file system goes away under them. */
#define LINGER_SECONDS 10

/* libfuse's own words, kept for the one line that explains a failed mount. */
static char fuse_said[512];

static void keep_fuse_words(enum fuse_log_level level, const char* format, va_list arguments) {
    if (level > FUSE_LOG_ERR) return;
    vsnprintf(fuse_said, sizeof fuse_said, format, arguments);
    fuse_said[strcspn(fuse_said, "\n")] = '\0';
}

static const struct fuse_lowlevel_ops kOperations = {
    .getattr = sqfs_ll_op_getattr,
    .opendir = sqfs_ll_op_opendir,
    .releasedir = sqfs_ll_op_releasedir,
    .readdir = sqfs_ll_op_readdir,
    .lookup = sqfs_ll_op_lookup,
    .open = sqfs_ll_op_open,
    .create = sqfs_ll_op_create,
    .release = sqfs_ll_op_release,
    .read = sqfs_ll_op_read,
    .readlink = sqfs_ll_op_readlink,
    .listxattr = sqfs_ll_op_listxattr,
    .getxattr = sqfs_ll_op_getxattr,
    .forget = sqfs_ll_op_forget,
    .statfs = stfs_ll_op_statfs,
};

struct Server {
    struct fuse_session* session;
    volatile int done;
};

static void* serve(void* argument) {
    struct Server* server = argument;
    fuse_session_loop(server->session);
    server->done = 1;
    return NULL;
}

/* "/tmp/.mount_<up to six letters of the image's name><random>", as AppImages name it. */
static int make_mount_point(const char* image, char* out, size_t size) {
    const char* base = getenv("TMPDIR");
    if (!base || base[0] != '/') base = "/tmp";
    const char* name = strrchr(image, '/');
    name = name ? name + 1 : image;
    char prefix[7] = {0};
    for (int i = 0; i < 6 && name[i] && name[i] != '.'; ++i) prefix[i] = name[i];
    if (snprintf(out, size, "%s/.mount_%sXXXXXX", base, prefix) >= (int)size) return -1;
    return mkdtemp(out) ? 0 : -1;
}

/* Takes the file system out of the folder tree at once; the kernel ends the connection,
 * and with it the serving loop, when the last file opened from it is closed. */
static void detach(const char* mount_point) {
    if (geteuid() == 0 && umount2(mount_point, MNT_DETACH) == 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        execlp("fusermount3", "fusermount3", "-u", "-q", "-z", "--", mount_point, (char*)NULL);
        execl("/usr/bin/fusermount3", "fusermount3", "-u", "-q", "-z", "--", mount_point, (char*)NULL);
        _exit(127);
    }
    if (pid > 0)
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
}

/* What fusermount3 wrote while mounting; its end stays open for the life of the
 * runtime, so the auto_unmount helper, which keeps it as its standard error, writes its
 * last words ("not mounted": the runtime has already taken the mount away) into it. */
static int helper_words = -1;

static void keep_helper_words(char* out, size_t size) {
    ssize_t got = read(helper_words, out, size - 1);
    out[got > 0 ? got : 0] = '\0';
    out[strcspn(out, "\n")] = '\0';
}

static struct fuse_session* mount_image(sqfs_ll* ll, const char* mount_point, int auto_unmount) {
    /* auto_unmount has fusermount3 mount the image (a user cannot open /dev/fuse everywhere)
     * and take the mount away should this process be killed before it can. */
    char* words[] = {"corbelwick-appimage", "-o", auto_unmount ? "ro,nodev,nosuid,auto_unmount" : "ro,nodev,nosuid",
                     NULL};
    struct fuse_args arguments = FUSE_ARGS_INIT(3, words);
    struct fuse_session* session = fuse_session_new(&arguments, &kOperations, sizeof kOperations, ll);
    if (!session) return NULL;
    int pipe_ends[2];
    int saved = dup(STDERR_FILENO);
    if (helper_words < 0 && pipe2(pipe_ends, O_CLOEXEC) == 0) {
        helper_words = pipe_ends[0];
        fcntl(helper_words, F_SETFL, O_NONBLOCK);
        dup2(pipe_ends[1], STDERR_FILENO);
        close(pipe_ends[1]);
    }
    int mounted = fuse_session_mount(session, mount_point);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (mounted != 0) {
        if (!fuse_said[0] && helper_words >= 0) keep_helper_words(fuse_said, sizeof fuse_said);
        fuse_session_destroy(session);
        return NULL;
    }
    return session;
}

static volatile sig_atomic_t stop_serving;
static void on_stop(int signal_number) {
    (void)signal_number;
    stop_serving = 1;
}

int mount_and_run(const char* image, off_t offset, int argc, char** argv, int keep_mounted) {
    struct stat device;
    if (stat("/dev/fuse", &device) != 0) {
        char reason[128];
        snprintf(reason, sizeof reason, "/dev/fuse: %s", strerror(errno));
        fprintf(stderr, TEXT_NO_FUSE, reason);
        return 127;
    }
    sqfs_ll* ll = sqfs_ll_open(image, (size_t)offset);
    if (!ll) {
        fprintf(stderr, TEXT_NOT_AN_IMAGE, image, "its file system cannot be opened");
        return 127;
    }
    char mount_point[PATH_MAX];
    if (make_mount_point(image, mount_point, sizeof mount_point) != 0) {
        fprintf(stderr, TEXT_FAILED, "a mount point", strerror(errno));
        return 127;
    }
    fuse_set_log_func(keep_fuse_words);
    struct fuse_session* session = mount_image(ll, mount_point, 1);
    /* As root the mount works without fusermount3 too. */
    if (!session && geteuid() == 0) session = mount_image(ll, mount_point, 0);
    if (!session) {
        rmdir(mount_point);
        fprintf(stderr, TEXT_NO_FUSE, fuse_said[0] ? fuse_said : "the mount failed");
        return 127;
    }
    close_own_descriptors_on_exec();
    struct Server server = {session, 0};
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, &server) != 0) {
        fuse_session_unmount(session);
        fuse_session_destroy(session);
        rmdir(mount_point);
        fprintf(stderr, TEXT_FAILED, "a thread", strerror(errno));
        return 127;
    }

    int status = 0;
    if (keep_mounted) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_stop;
        sigaction(SIGTERM, &action, NULL);
        sigaction(SIGINT, &action, NULL);
        sigaction(SIGHUP, &action, NULL);
        printf("%s\n", mount_point);
        fflush(stdout);
        while (!stop_serving && !server.done) pause();
    } else {
        warm_up_start(mount_point);
        status = run_app(mount_point, image, argc, argv, NULL, NULL);
        warm_up_stop();
    }

    detach(mount_point);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += LINGER_SECONDS;
    if (pthread_timedjoin_np(thread, NULL, &until) == 0) {
        fuse_session_destroy(session);
    }
    /* Otherwise the thread still serves someone: ending the process ends the connection. */
    rmdir(mount_point);
    return status;
}
