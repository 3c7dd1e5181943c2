/* The image this runtime heads: its own file, and where the SquashFS after the runtime's
 * ELF file begins. */
#pragma once

#include <stddef.h>
#include <sys/types.h>

/* The absolute path of the running image (the target of /proc/self/exe), or NULL with
 * errno set. The caller frees it. */
char* image_path(void);

/* The size of the ELF file at the start of `path`, which is where the file system
 * begins: the end of its section header table or of its last section, whichever lies
 * further. -1 with a reason in `why` when the file is no 64-bit ELF file. */
off_t image_offset(const char* path, const char** why);
