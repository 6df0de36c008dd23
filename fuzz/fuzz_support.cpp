// The fuzz targets' in-memory file (see fuzz_support.h). The tune reader reads
// from a path, so the fuzzer's bytes are written into one memfd, made once per
// process and rewritten for every input, and its /proc/self/fd path is given.
// The check of what reaches a terminal decodes with the C library, not with
// the text rule it checks.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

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

namespace {

bool bidi_mark(wchar_t w) {
    return w == 0x061C || w == 0x200E || w == 0x200F || (w >= 0x202A && w <= 0x202E) || (w >= 0x2066 && w <= 0x2069);
}

} // namespace

bool fuzz_fit_for_terminal(const std::string &bytes, bool utf8, bool layout) {
    const char *p = bytes.data(), *end = p + bytes.size();
    std::mbstate_t state{};
    while (p < end) {
        wchar_t w;
        if (utf8) {
            size_t n = std::mbrtowc(&w, p, size_t(end - p), &state);
            if (n == 0 || n > size_t(end - p)) return false;   // a NUL, a bad or a broken sequence
            p += n;
        } else {
            w = static_cast<unsigned char>(*p++);
            if (w >= 0x80) return false;
        }
        if (layout && (w == L'\t' || w == L'\n')) continue;
        if (w < 0x20 || (w >= 0x7F && w <= 0x9F) || bidi_mark(w) || wcwidth(w) < 0) return false;
    }
    return true;
}

int fuzz_cells(const std::string &bytes) {
    std::wstring wide(bytes.size() + 1, L'\0');
    size_t n = std::mbstowcs(wide.data(), bytes.c_str(), wide.size());
    if (n == size_t(-1)) std::abort();
    return wcswidth(wide.c_str(), n);
}
