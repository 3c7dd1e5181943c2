/* The runtime at the head of the AppImage: a static ELF program followed by the SquashFS
 * image of the AppDir. It runs the AppDir's AppRun from the image mounted with FUSE, or,
 * where FUSE is missing, from a copy of its files (extract-and-run); the options that
 * start with --appimage- are its own, every other argument goes to the program. */

#include "app_run.h"
#include "descriptors.h"
#include "extract.h"
#include "image.h"
#include "mount_run.h"
#include "texts.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef RUNTIME_VERSION
#define RUNTIME_VERSION "unknown"
#endif

/* Tools of the AppImage format look for these sections; they are present and empty: the
 * image carries no update information for those tools (the program updates itself), and
 * its signature travels beside it (minisign) rather than inside. */
__attribute__((section(".upd_info"), used)) static char update_information[1024];
__attribute__((section(".sha256_sig"), used)) static char embedded_signature[1024];
__attribute__((section(".sig_key"), used)) static char embedded_signature_key[8192];

/* Which way the program ran, handed to it so that a program starting its image again
 * (after an update) starts it the same way. */
#define EXTRACT_AND_RUN_VARIABLE "APPIMAGE_EXTRACT_AND_RUN"

static int extract_and_run(const char* image, off_t offset, int argc, char** argv) {
    const char* base = getenv("TMPDIR");
    if (!base || base[0] != '/') base = "/tmp";
    char copy[PATH_MAX];
    if (snprintf(copy, sizeof copy, "%s/.appimage_run_XXXXXX", base) >= (int)sizeof copy || !mkdtemp(copy)) {
        fprintf(stderr, TEXT_FAILED, "a folder for the program", strerror(errno));
        return 127;
    }
    if (extract_image(image, offset, copy, NULL, 0) != 0) {
        remove_tree(copy);
        return 127;
    }
    int status = run_app(copy, image, argc, argv, EXTRACT_AND_RUN_VARIABLE, "1");
    remove_tree(copy);
    return status;
}

/* argv without the runtime's own option at `at`. */
static void drop_argument(int* argc, char** argv, int at) {
    for (int i = at; i < *argc; ++i) argv[i] = argv[i + 1];
    --*argc;
}

int main(int argc, char** argv) {
    note_inherited_descriptors();
    char* image = image_path();
    if (!image) {
        fprintf(stderr, TEXT_FAILED, "/proc/self/exe", strerror(errno));
        return 127;
    }
    const char* why = NULL;
    off_t offset = image_offset(image, &why);
    if (offset < 0) {
        fprintf(stderr, TEXT_NOT_AN_IMAGE, image, why);
        return 127;
    }

    const char* option = argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0 ? argv[1] : NULL;
    if (option && strcmp(option, "--appimage-offset") == 0) {
        printf("%lld\n", (long long)offset);
        return 0;
    }
    if (option && strcmp(option, "--appimage-version") == 0) {
        printf(RUNTIME_NAME " %s (AppImage type 2 runtime)\n", RUNTIME_VERSION);
        return 0;
    }
    if (option && strcmp(option, "--appimage-help") == 0) {
        fputs(TEXT_USAGE, stdout);
        return 0;
    }
    if (option && strcmp(option, "--appimage-extract") == 0)
        return extract_image(image, offset, "squashfs-root", argc > 2 ? argv[2] : NULL, 1) == 0 ? 0 : 1;
    if (option && strcmp(option, "--appimage-mount") == 0) return mount_and_run(image, offset, argc, argv, 1);
    if (option && strcmp(option, "--appimage-extract-and-run") == 0) {
        drop_argument(&argc, argv, 1);
        return extract_and_run(image, offset, argc, argv);
    }
    if (option) {
        fprintf(stderr, TEXT_UNKNOWN_OPTION, option);
        return 1;
    }
    const char* extract = getenv(EXTRACT_AND_RUN_VARIABLE);
    if (extract && strcmp(extract, "1") == 0) return extract_and_run(image, offset, argc, argv);
    return mount_and_run(image, offset, argc, argv, 0);
}
