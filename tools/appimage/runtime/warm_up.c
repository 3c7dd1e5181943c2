#include "warm_up.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_FILES 1024
#define PIECE (1 << 20)

struct File {
    char path[PATH_MAX];
    off_t size;
};

static struct File files[MAX_FILES];
static size_t file_count;
static volatile int stopping;
static pthread_t thread;
static int started;

static void collect(const char* folder, int depth) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    for (struct dirent* entry; (entry = readdir(dir)) && file_count < MAX_FILES;) {
        if (entry->d_name[0] == '.') continue;
        struct File* file = &files[file_count];
        if (snprintf(file->path, sizeof file->path, "%s/%s", folder, entry->d_name) >= (int)sizeof file->path) continue;
        struct stat status;
        if (lstat(file->path, &status) != 0) continue;
        if (S_ISDIR(status.st_mode) && depth > 0) {
            collect(file->path, depth - 1);
        } else if (S_ISREG(status.st_mode)) {
            file->size = status.st_size;
            ++file_count;
        }
    }
    closedir(dir);
}

static int larger_first(const void* a, const void* b) {
    off_t left = ((const struct File*)a)->size, right = ((const struct File*)b)->size;
    return left < right ? 1 : left > right ? -1 : 0;
}

static void* warm(void* argument) {
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s/usr", (const char*)argument);
    free(argument);
    collect(folder, 3);
    qsort(files, file_count, sizeof files[0], larger_first);
    char* buffer = malloc(PIECE);
    for (size_t i = 0; buffer && i < file_count && !stopping; ++i) {
        int fd = open(files[i].path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (!stopping && read(fd, buffer, PIECE) > 0) {
        }
        close(fd);
    }
    free(buffer);
    return NULL;
}

void warm_up_start(const char* mount_point) {
    char* copy = strdup(mount_point);
    if (copy && pthread_create(&thread, NULL, warm, copy) == 0) started = 1;
    else free(copy);
}

void warm_up_stop(void) {
    stopping = 1;
    if (started) pthread_join(thread, NULL);
    started = 0;
}
