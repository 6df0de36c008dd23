// The fuzz targets' in-memory file (see fuzz_support.h). The tune reader reads
// from a path, so the fuzzer's bytes are written into one memfd, made once per
// process and rewritten for every input, and its /proc/self/fd path is given.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

const char *fuzz_file_with(const uint8_t *data, size_t size) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("zirpa-fuzz", 0);
        if (fd < 0) std::abort();
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    return path;
}
