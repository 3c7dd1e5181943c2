/* Every text the AppImage runtime prints, in one place. */
#pragma once

#define RUNTIME_NAME "CorbelWick"

#define TEXT_USAGE                                                                                   \
    RUNTIME_NAME " AppImage (type 2). Options of the image itself (everything else goes to the program):\n" \
    "  --appimage-extract [PATTERN]  write the image's files (those matching PATTERN) to ./squashfs-root\n" \
    "  --appimage-extract-and-run    run without FUSE, from a copy of the image's files\n"             \
    "                                (the same as APPIMAGE_EXTRACT_AND_RUN=1)\n"                         \
    "  --appimage-mount              mount the image, print where, and keep it mounted until ended\n"  \
    "  --appimage-offset             print where the image's file system starts\n"                    \
    "  --appimage-version            print the version\n"                                              \
    "  --appimage-help               print this text\n"

/* One line instead of libfuse's own words: what is missing and the way out. */
#define TEXT_NO_FUSE                                                                                 \
    RUNTIME_NAME ": this AppImage cannot be mounted (%s); install FUSE 3 (the fuse3 package), or "    \
    "start it with --appimage-extract-and-run (or APPIMAGE_EXTRACT_AND_RUN=1) to run it without FUSE\n"

#define TEXT_NOT_AN_IMAGE RUNTIME_NAME ": %s holds no file system after its runtime: %s\n"
#define TEXT_UNKNOWN_OPTION RUNTIME_NAME ": unknown option %s (--appimage-help lists the options)\n"
#define TEXT_FAILED RUNTIME_NAME ": %s: %s\n"
