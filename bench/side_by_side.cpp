// zirpa and libgme side by side on the benchmark set, in one run on one core.
// For each tune it renders the same stretch of sound both ways and measures
// the CPU time it took: zirpa as the real program, `zirpa -s` writing into a
// pipe that this program drains (user + system time of the child, from
// wait4, so loading, the Z80, the chip, the beeper, the fade and the output
// writes all count), and libgme in this process through its public API
// (gme_open_file, gme_play; process CPU time around the whole render). It
// prints the CPU time per second of sound for each tune, each kind and the
// whole set, with the ratio zirpa / libgme, and zirpa's peak resident memory.
// Beside them it prints what the pipe alone costs: the CPU time of a child
// that only writes the same frames, 1/50 s per write as zirpa -s does, into
// the same pipe and reader. No program writing frame by frame into this pipe
// can take less.
//
//   side_by_side [--zirpa PATH] [--tunes DIR] [--runs N]
//
// Each measurement is the least of N runs (default 3), which is the figure
// least disturbed by other work on the machine. Pin it to one core with
// taskset -c K for steady figures.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gme/gme.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int sample_rate = 44100;
constexpr long bytes_per_second = sample_rate * 4L;   // 16-bit stereo

// One stretch of sound: `seconds` from the start of the track, with the fade
// (if any) starting at fade_start and lasting 8 s, the length libgme's fade
// always has; zirpa is given the same with -A and -F. A tune whose stretch is
// shorter than a minute is rendered `repeats` times, so that every kind is
// measured over 60 s of sound.
struct bench_tune {
    const char *kind;
    const char *file;
    int seconds;
    int fade_start;   // seconds; 0: no fade within the stretch
    int repeats;
};

constexpr int fade_length = 8;

const bench_tune tunes[] = {
    {"tracker", "tracker.ay", 60, 0, 1},
    {"beeper", "beeper_engine.ay", 60, 0, 1},
    {"delay", "delay_djnz.ay", 60, 0, 1},
    {"delay", "delay_bc.ay", 60, 0, 1},
    {"fade", "fade.ay", 12, 4, 5},
};

const char *const kinds[] = {"tracker", "beeper", "delay", "fade"};

double timeval_seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "side_by_side: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

struct zirpa_run {
    double cpu;         // seconds of user + system time
    long peak_rss_kib;
};

constexpr int frame_bytes = int(bytes_per_second / 50);

// The writes of zirpa -s without the rest: silent frames of 1/50 s, each
// written whole, until the reader stops the process.
[[noreturn]] void write_frames_only() {
    static char frame[frame_bytes];
    for (;;) {
        for (int done = 0; done < frame_bytes;) {
            const ssize_t n = write(1, frame + done, size_t(frame_bytes - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) _exit(1);
            done += int(n);
        }
    }
}

// zirpa -s on the tune (or, with an empty zirpa, write_frames_only), stopped
// by a kill once the stretch has been read. The pipe is made as small as the
// system allows, so the program can be at most a few kilobytes ahead of the
// reader when it is stopped.
zirpa_run run_zirpa(const std::string &zirpa, const std::string &path, const bench_tune &t) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    const std::string stop_after = std::to_string(t.fade_start ? t.fade_start : 0);
    const std::string fade = std::to_string(fade_length);
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        dup2(fds[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        close(fds[0]);
        close(fds[1]);
        if (zirpa.empty()) write_frames_only();
        execl(zirpa.c_str(), zirpa.c_str(), "-s", "-A", stop_after.c_str(), "-F", fade.c_str(), path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const long want = t.seconds * bytes_per_second;
    long got = 0;
    std::vector<char> buffer(65536);
    while (got < want) {
        const ssize_t n = read(fds[0], buffer.data(), size_t(std::min<long>(want - got, long(buffer.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    kill(pid, SIGKILL);
    close(fds[0]);
    int status;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) fail("wait4");
    if (got < want) {
        std::fprintf(stderr, "side_by_side: %s ended after %.2f s of sound, not %d s\n", path.c_str(),
                     double(got) / double(bytes_per_second), t.seconds);
        std::exit(1);
    }
    return {timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime), usage.ru_maxrss};
}

double process_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// libgme from opening the file to the last sample, in frames of 1/50 s like
// zirpa's; the samples are summed so that the work can't be left out.
double run_gme(const std::string &path, const bench_tune &t, long &checksum) {
    const double start = process_cpu_seconds();
    Music_Emu *emu = nullptr;
    if (const char *error = gme_open_file(path.c_str(), &emu, sample_rate)) {
        std::fprintf(stderr, "side_by_side: libgme can't open %s: %s\n", path.c_str(), error);
        std::exit(1);
    }
    gme_ignore_silence(emu, 1);   // render every sample asked for, as zirpa does
    if (const char *error = gme_start_track(emu, 0)) {
        std::fprintf(stderr, "side_by_side: libgme can't start %s: %s\n", path.c_str(), error);
        std::exit(1);
    }
    if (t.fade_start) gme_set_fade(emu, t.fade_start * 1000);
    constexpr int frame_values = sample_rate / 50 * 2;
    short frame[frame_values];
    for (long frames = long(t.seconds) * 50; frames > 0; frames--) {
        gme_play(emu, frame_values, frame);
        checksum += frame[frames % frame_values];
    }
    gme_delete(emu);
    return process_cpu_seconds() - start;
}

struct totals {
    double zirpa = 0, gme = 0, pipe = 0, seconds = 0;
};

void print_row(const char *name, const totals &x) {
    const double z = x.zirpa / x.seconds * 1e3, g = x.gme / x.seconds * 1e3, p = x.pipe / x.seconds * 1e3;
    std::printf("%-18s %7.0f s %12.3f %12.3f %8.2f %10.3f %6.2f\n", name, x.seconds, z, g, z / g, p, p / g);
}

} // namespace

int main(int argc, char **argv) {
    std::string zirpa = ZIRPA_BIN, dir = BENCH_TUNES_DIR;
    int runs = 3;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--zirpa" && i + 1 < argc) zirpa = argv[++i];
        else if (arg == "--tunes" && i + 1 < argc) dir = argv[++i];
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: side_by_side [--zirpa PATH] [--tunes DIR] [--runs N]\n");
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    std::printf("CPU time per second of sound, least of %d runs (zirpa: %s)\n\n", runs, zirpa.c_str());
    std::printf("%-18s %9s %12s %12s %8s %10s %6s\n", "tune", "sound", "zirpa ms/s", "libgme ms/s", "ratio",
                "pipe ms/s", "ratio");
    totals by_kind[std::size(kinds)], all;
    long checksum = 0, peak_rss = 0;
    for (const bench_tune &t : tunes) {
        const std::string path = dir + "/" + t.file;
        totals x;
        x.seconds = double(t.seconds) * t.repeats;
        for (int k = 0; k < t.repeats; k++) {
            double best_z = 1e30, best_g = 1e30, best_p = 1e30;
            for (int r = 0; r < runs; r++) {
                const zirpa_run z = run_zirpa(zirpa, path, t);
                best_z = std::min(best_z, z.cpu);
                peak_rss = std::max(peak_rss, z.peak_rss_kib);
                best_g = std::min(best_g, run_gme(path, t, checksum));
                best_p = std::min(best_p, run_zirpa("", path, t).cpu);
            }
            x.zirpa += best_z;
            x.gme += best_g;
            x.pipe += best_p;
        }
        print_row(t.file, x);
        for (size_t k = 0; k < std::size(kinds); k++) {
            if (std::strcmp(kinds[k], t.kind) != 0) continue;
            by_kind[k].zirpa += x.zirpa;
            by_kind[k].gme += x.gme;
            by_kind[k].pipe += x.pipe;
            by_kind[k].seconds += x.seconds;
        }
        all.zirpa += x.zirpa;
        all.gme += x.gme;
        all.pipe += x.pipe;
        all.seconds += x.seconds;
    }
    std::printf("\n");
    for (size_t k = 0; k < std::size(kinds); k++) print_row(kinds[k], by_kind[k]);
    print_row("all", all);
    std::printf("\nzirpa -s peak resident memory: %.2f MiB\n", double(peak_rss) / 1024.0);
    if (checksum == 0x7FFFFFFF) std::printf("\n");   // keeps libgme's samples alive
    return 0;
}
