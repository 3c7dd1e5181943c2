#include "extract.h"

#include "texts.h"

#include "squashfs.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* why) {
    fprintf(stderr, TEXT_FAILED, what, why);
    return -1;
}

/* A path from the image may not leave the target: SquashFS names hold no "/", but a
 * made-up image could still name an entry "." or "..". */
static int safe_relative(const char* path) {
    if (path[0] == '/' || path[0] == '\0') return 0;
    for (const char* part = path; part; part = strchr(part, '/')) {
        if (*part == '/') ++part;
        size_t length = strcspn(part, "/");
        if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
            return 0;
    }
    return 1;
}

/* Creates each folder that leads to `path` (relative to `root`), refusing to pass
 * through anything but a real folder. */
static int make_parents(int root, const char* path) {
    char buffer[PATH_MAX];
    if (snprintf(buffer, sizeof buffer, "%s", path) >= (int)sizeof buffer) return fail(path, strerror(ENAMETOOLONG));
    for (char* slash = strchr(buffer, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        if (mkdirat(root, buffer, 0755) != 0 && errno != EEXIST) return fail(buffer, strerror(errno));
        struct stat status;
        if (fstatat(root, buffer, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
            return fail(buffer, "is in the way and not a folder");
        *slash = '/';
    }
    return 0;
}

static int write_file(sqfs* fs, sqfs_inode* inode, int root, const char* path) {
    int fd = openat(root, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path, strerror(errno));
    static char buffer[1 << 20];
    sqfs_off_t at = 0;
    sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
    while (at < size) {
        sqfs_off_t piece = size - at < (sqfs_off_t)sizeof buffer ? size - at : (sqfs_off_t)sizeof buffer;
        if (sqfs_read_range(fs, inode, at, &piece, buffer) != SQFS_OK || piece <= 0) {
            close(fd);
            return fail(path, "the image cannot be read");
        }
        for (sqfs_off_t written = 0; written < piece;) {
            ssize_t done = write(fd, buffer + written, (size_t)(piece - written));
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) {
                int error = errno;
                close(fd);
                return fail(path, strerror(error));
            }
            written += done;
        }
        at += piece;
    }
    if (fchmod(fd, inode->base.mode & 0777) != 0 || close(fd) != 0) return fail(path, strerror(errno));
    return 0;
}

static int write_link(sqfs* fs, sqfs_inode* inode, int root, const char* path) {
    char target[PATH_MAX];
    size_t size = sizeof target;
    if (sqfs_readlink(fs, inode, target, &size) != SQFS_OK) return fail(path, "the link cannot be read");
    if (unlinkat(root, path, 0) != 0 && errno != ENOENT) return fail(path, strerror(errno));
    if (symlinkat(target, root, path) != 0) return fail(path, strerror(errno));
    return 0;
}

/* Whether `path` or something below it can match: a folder is entered when the pattern
 * could name an entry inside it. */
static int wanted(const char* pattern, const char* path, int is_dir) {
    if (!pattern || fnmatch(pattern, path, 0) == 0) return 1;
    if (!is_dir) return 0;
    char prefix[PATH_MAX];
    if (snprintf(prefix, sizeof prefix, "%s/*", path) >= (int)sizeof prefix) return 0;
    return fnmatch(prefix, pattern, 0) == 0 || strncmp(pattern, path, strlen(path)) == 0;
}

int extract_image(const char* image, off_t offset, const char* target, const char* pattern, int verbose) {
    if (mkdir(target, 0755) != 0 && errno != EEXIST) return fail(target, strerror(errno));
    int root = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(target, strerror(errno));

    sqfs fs;
    if (sqfs_open_image(&fs, image, (size_t)offset) != SQFS_OK) {
        close(root);
        return fail(image, "its file system cannot be opened");
    }
    sqfs_traverse walk;
    int status = 0;
    if (sqfs_traverse_open(&walk, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
        status = fail(image, "its file system cannot be read");
        goto close_fs;
    }
    sqfs_err error = SQFS_OK;
    while (status == 0 && sqfs_traverse_next(&walk, &error)) {
        if (walk.dir_end) continue;
        const char* path = walk.path;
        if (!safe_relative(path)) {
            status = fail(path, "leaves the target folder");
            break;
        }
        sqfs_inode inode;
        if (sqfs_inode_get(&fs, &inode, walk.entry.inode) != SQFS_OK) {
            status = fail(path, "the image cannot be read");
            break;
        }
        int is_dir = S_ISDIR(inode.base.mode);
        if (!wanted(pattern, path, is_dir)) {
            if (is_dir) sqfs_traverse_prune(&walk);
            continue;
        }
        if (is_dir && pattern && fnmatch(pattern, path, 0) != 0) continue; /* made when a file needs it */
        if (make_parents(root, path) != 0) {
            status = -1;
            break;
        }
        if (verbose) printf("%s/%s\n", target, path);
        if (is_dir) {
            if (mkdirat(root, path, 0755) != 0 && errno != EEXIST) status = fail(path, strerror(errno));
        } else if (S_ISREG(inode.base.mode)) {
            status = write_file(&fs, &inode, root, path);
        } else if (S_ISLNK(inode.base.mode)) {
            status = write_link(&fs, &inode, root, path);
        }
    }
    if (status == 0 && error != SQFS_OK) status = fail(image, "its file system cannot be read");
    sqfs_traverse_close(&walk);
close_fs:
    sqfs_destroy(&fs);
    close(fs.fd);
    close(root);
    return status;
}

static int remove_entry(const char* path, const struct stat* status, int kind, struct FTW* walk) {
    (void)status;
    (void)walk;
    if (kind == FTW_DP) rmdir(path);
    else unlink(path);
    return 0;
}

void remove_tree(const char* path) { nftw(path, remove_entry, 32, FTW_DEPTH | FTW_PHYS); }
