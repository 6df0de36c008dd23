// Fuzz target: the tune reader and the -l listing on arbitrary bytes. Whatever
// the file holds, loading must either fail cleanly or give an image whose every
// text and record lies inside the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "frontend.h"
#include "fuzz_support.h"
#include "options.h"
#include "tune.h"

bool display_valid = false;
void frontend_init(int, char **) {}
int frontend_poll() { return 0; }
void frontend_invalidate() {}
void frontend_shutdown() {}
void frontend_show_error(const char *) {}

namespace {
int null_fd = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);   // the listing's output goes nowhere
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char path_buf[64];
    const char *path = fuzz_file_with(data, size);
    std::strcpy(path_buf, path);
    if (tune_load(path_buf)) {
        const uint8_t *begin = tune.data, *end = tune.data + tune.length;
        auto inside = [&](const uint8_t *p, long n) { return p >= begin && p + n <= end; };
        if (!inside(tune.author, 1) || !inside(tune.misc, 1)) std::abort();
        if (!std::memchr(tune.author, 0, size_t(end - tune.author))) std::abort();
        for (int i = 0; i < tune.track_count; i++) {
            const tune_track &t = tune.tracks[i];
            if (!inside(t.name, 1) || !inside(t.song_data, 14) || !inside(t.points, 6) || !inside(t.blocks, 2))
                std::abort();
            if (!std::memchr(t.name, 0, size_t(end - t.name))) std::abort();
        }
        tune_free();
    }
    static char *names[] = {path_buf, nullptr};
    file_names = names;
    file_count = 1;
    // The listing's error line goes nowhere too; the fuzzer keeps its stderr.
    int saved_err = dup(2);
    dup2(null_fd, 2);
    list_tunes();
    dup2(saved_err, 2);
    close(saved_err);
    return 0;
}
