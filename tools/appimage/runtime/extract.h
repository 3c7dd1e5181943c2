/* Writes the image's files out of its SquashFS, for --appimage-extract and for running
 * without FUSE. */
#pragma once

#include <sys/types.h>

/* Writes every entry of the file system at `offset` in `image` below `target` (made if
 * missing), or only those whose path matches the fnmatch(3) `pattern` (NULL: all) and
 * the folders that lead to them. Regular files keep their permission bits, links their
 * targets; devices and other special files are skipped. `verbose` prints each path.
 * 0 on success, else -1 after saying why on standard error. */
int extract_image(const char* image, off_t offset, const char* target, const char* pattern, int verbose);

/* Removes the tree at `path` (for the copy that extract-and-run made). */
void remove_tree(const char* path);
