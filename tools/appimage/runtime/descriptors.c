#include "descriptors.h"

#include <fcntl.h>
#include <unistd.h>

/* Enough for what a runtime opens; an inherited descriptor above it is left as it is. */
#define WATCHED 1024

static unsigned char inherited[WATCHED];

void note_inherited_descriptors(void) {
    for (int fd = 0; fd < WATCHED; ++fd) inherited[fd] = fcntl(fd, F_GETFD) != -1;
}

void close_own_descriptors_on_exec(void) {
    for (int fd = 3; fd < WATCHED; ++fd) {
        if (inherited[fd]) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}
