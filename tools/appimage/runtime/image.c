#include "image.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

char* image_path(void) {
    char* path = malloc(PATH_MAX);
    if (!path) return NULL;
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX - 1);
    if (length < 0) {
        free(path);
        return NULL;
    }
    path[length] = '\0';
    return path;
}

static int read_at(int fd, void* buffer, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, (char*)buffer + done, size - done, at + (off_t)done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        done += (size_t)got;
    }
    return 0;
}

off_t image_offset(const char* path, const char** why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    off_t end = -1;
    Elf64_Ehdr header;
    if (read_at(fd, &header, sizeof header, 0) != 0 || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        *why = "not a 64-bit ELF file";
        goto done;
    }
    end = (off_t)(header.e_shoff + (Elf64_Off)header.e_shnum * header.e_shentsize);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (read_at(fd, &section, sizeof section, (off_t)(header.e_shoff + (Elf64_Off)i * sizeof section)) != 0) {
            *why = "its section headers cannot be read";
            end = -1;
            goto done;
        }
        if (section.sh_type == SHT_NOBITS) continue;
        off_t section_end = (off_t)(section.sh_offset + section.sh_size);
        if (section_end > end) end = section_end;
    }
done:
    close(fd);
    return end;
}
