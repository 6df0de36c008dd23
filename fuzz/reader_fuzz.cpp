// Fuzz target: the tune reader and the -l listing on arbitrary bytes. Whatever
// the file holds, loading must either fail cleanly or give an image whose every
// text and record lies inside the file. The listing then goes to a terminal (a
// pty in raw mode, drained by a thread), so the texts take the text rule's
// terminal branch, and so does the error line of a second file that cannot be
// read, named by the input's last bytes. Everything that reaches the terminal
// must be fit for it: valid in the locale's character set (UTF-8 or ASCII, by
// turns), no control character but the listing's own TAB and LF, no C1
// control, no bidirectional mark, nothing the locale cannot show.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "options.h"
#include "tune.h"

// The listing runs no track and so never calls the front-end; the program links
// the stand-in of tests/fake/frontend_fake.h all the same, as the core needs one.

namespace {

int terminal_fd = -1;   // the pty's terminal side
// What the drain thread has read from the pty's other side, up to the NUL byte
// that the target writes after each listing (no text rule ever writes a NUL).
std::mutex drained_lock;
std::condition_variable drained_done;
std::string drained;
bool drained_whole = false;

void drain(int master) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) std::abort();
        std::lock_guard<std::mutex> hold(drained_lock);
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\0') {
                drained_whole = true;
                drained_done.notify_one();
            } else {
                drained += buf[i];
            }
        }
    }
}

// Everything written to the terminal since the last call.
std::string take_terminal_output() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (write(terminal_fd, "", 1) != 1) std::abort();
    std::unique_lock<std::mutex> hold(drained_lock);
    drained_done.wait(hold, [] { return drained_whole; });
    drained_whole = false;
    std::string out;
    out.swap(drained);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    int master;
    if (openpty(&master, &terminal_fd, nullptr, nullptr, nullptr) != 0) std::abort();
    termios raw;
    tcgetattr(terminal_fd, &raw);
    cfmakeraw(&raw);   // every byte arrives as written
    tcsetattr(terminal_fd, TCSANOW, &raw);
    dup2(terminal_fd, 1);   // the listing's output
    std::thread(drain, master).detach();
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
    // A file that is not there, named by up to the last 64 bytes of the input.
    static std::string missing;
    const size_t tail = size < 64 ? size : 64;
    missing = "/nonexistent-zirpa-fuzz/" + std::string(reinterpret_cast<const char *>(data + size - tail), tail);
    missing.resize(std::strlen(missing.c_str()));
    static char *names[] = {path_buf, nullptr, nullptr};
    names[1] = missing.data();
    file_names = names;
    file_count = 2;
    const bool utf8 = size % 2 == 0;
    if (!std::setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C")) std::abort();
    // The listing's error line goes to the terminal too; the fuzzer keeps its
    // own error stream.
    int saved_err = dup(2);
    dup2(terminal_fd, 2);
    list_tunes();
    std::string shown = take_terminal_output();
    dup2(saved_err, 2);
    close(saved_err);
    if (!fuzz_fit_for_terminal(shown, utf8, true)) {
        std::fprintf(stderr, "not fit for a terminal in the %s locale:", utf8 ? "UTF-8" : "C");
        for (unsigned char c : shown) std::fprintf(stderr, " %02x", c);
        std::fputc('\n', stderr);
        std::abort();
    }
    return 0;
}
