/* Runs the program from the image mounted with FUSE: the usual way an AppImage runs. */
#pragma once

#include <sys/types.h>

/* Mounts the file system at `offset` in `image` on a new folder under $TMPDIR (or /tmp),
 * serves it from a thread of this process, runs AppRun from it (run_app), and when the
 * program has ended unmounts it and removes the folder. Answers the status to exit with;
 * where FUSE is missing, says so in one line that names the way to run without it.
 * `keep_mounted`: print the mount point and serve until a signal ends the runtime
 * instead of running the program (--appimage-mount). */
int mount_and_run(const char* image, off_t offset, int argc, char** argv, int keep_mounted);
