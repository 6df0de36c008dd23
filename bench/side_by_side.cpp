// zirpa and libgme side by side on the benchmark set, in one run on one core.
// Both are whole programs: `zirpa -s`, and gme_stream, a small player on
// libgme's public API (bench/gme_stream.cpp) that writes the same samples in
// the same format. Each renders each tune's track for the same stretch of
// sound (the same -A, -F and -t), as a child process of this one, and is
// measured by its user + system time from wait4, so the start-up, the
// loading, the emulation, the fade and the output writes count for both.
// Each is run with two sinks: standard output on /dev/null, and standard
// output on a pipe of the system's default size that this program reads to
// the end; the pipe runs count the bytes, and the two programs must write
// the same number. It prints the CPU time per second of sound for each tune,
// each kind and the whole set, with the ratio zirpa / libgme for each sink,
// and the peak resident memory of each program.
//
//   side_by_side [--zirpa PATH] [--peer PATH] [--tunes DIR] [--runs N]
//
// Each measurement is the least of N runs (default 3), which is the figure
// least disturbed by other work on the machine. Pin it to one core with
// taskset -c K for steady figures: the children inherit the pinning.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long bytes_per_second = 44100 * 4L;   // 16-bit stereo

// Each tune is one track played as a player plays a track that never falls
// silent: stop_after seconds, then the fade of fade_length seconds (8, the
// only length libgme's fade has), then the 4 seconds of silence that end it,
// 612 s of sound in all. The stop-after time is the longest -A allows, so
// that the start-up of each program (about 1 ms for zirpa, 2 ms for the
// peer) is a small share of even the cheapest tune's figure.
struct bench_tune {
    const char *kind;
    const char *file;
};

constexpr int stop_after = 600;
constexpr int fade_length = 8;

const bench_tune tunes[] = {
    {"tracker", "tracker.ay"},   {"tracker", "tracker_unheard.ay"}, {"beeper", "beeper_engine.ay"},
    {"delay", "delay_djnz.ay"},  {"delay", "delay_bc.ay"},          {"delay", "delay_c.ay"},
    {"delay", "delay_h.ay"},     {"delay", "delay_de.ay"},          {"delay", "delay_bc_cp.ay"},
    {"polling", "poll_ix.ay"},   {"fade", "fade.ay"},
};

const char *const kinds[] = {"tracker", "beeper", "delay", "polling", "fade"};

double timeval_seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "side_by_side: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

enum sink { sink_null, sink_pipe };

struct child_run {
    double cpu;         // seconds of user + system time
    long peak_rss_kib;
    long bytes;         // read from the pipe; -1 with /dev/null
};

// One run of `program [first] -A a -F f -t 1 path` into the sink (first: -s
// for zirpa, nothing for the peer). The child's error stream goes to
// /dev/null, as zirpa -s prints the track's texts there.
child_run run_child(const std::string &program, const char *first, const std::string &path, sink s) {
    int fds[2] = {-1, -1};
    if (s == sink_pipe && pipe(fds) != 0) fail("pipe");
    const std::string stop_after_text = std::to_string(stop_after), fade_text = std::to_string(fade_length);
    std::vector<const char *> args = {program.c_str()};
    if (first) args.push_back(first);
    for (const char *a : {"-A", stop_after_text.c_str(), "-F", fade_text.c_str(), "-t", "1", path.c_str()})
        args.push_back(a);
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(s == sink_pipe ? fds[1] : null_fd, 1);
        dup2(null_fd, 2);
        close(null_fd);
        if (s == sink_pipe) {
            close(fds[0]);
            close(fds[1]);
        }
        execv(program.c_str(), const_cast<char *const *>(args.data()));
        _exit(127);
    }
    long got = -1;
    if (s == sink_pipe) {
        close(fds[1]);
        got = 0;
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t n = read(fds[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        close(fds[0]);
    }
    int status;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) fail("wait4");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "side_by_side: `%s' on `%s' failed (status %d)\n", program.c_str(), path.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        std::exit(1);
    }
    return {timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime), usage.ru_maxrss, got};
}

// CPU seconds of both programs into both sinks.
struct totals {
    double zirpa[2] = {0, 0}, gme[2] = {0, 0}, seconds = 0;

    void add(const totals &x) {
        for (int s = 0; s < 2; s++) {
            zirpa[s] += x.zirpa[s];
            gme[s] += x.gme[s];
        }
        seconds += x.seconds;
    }
};

void print_row(const char *name, const totals &x) {
    std::printf("%-18s %5.0f s", name, x.seconds);
    for (int s = 0; s < 2; s++) {
        const double z = x.zirpa[s] / x.seconds * 1e3, g = x.gme[s] / x.seconds * 1e3;
        std::printf("   %7.3f %7.3f %6.2f", z, g, z / g);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    std::string zirpa = ZIRPA_BIN, peer = GME_STREAM_BIN, dir = BENCH_TUNES_DIR;
    int runs = 3;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--zirpa" && i + 1 < argc) zirpa = argv[++i];
        else if (arg == "--peer" && i + 1 < argc) peer = argv[++i];
        else if (arg == "--tunes" && i + 1 < argc) dir = argv[++i];
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: side_by_side [--zirpa PATH] [--peer PATH] [--tunes DIR] [--runs N]\n");
            return 1;
        }
    }

    std::printf("CPU time per second of sound (ms/s), least of %d runs\n", runs);
    std::printf("zirpa: %s -s\nlibgme: %s\n\n", zirpa.c_str(), peer.c_str());
    std::printf("%-18s %7s   %22s   %22s\n", "", "", "into /dev/null", "into a pipe");
    std::printf("%-18s %7s   %7s %7s %6s   %7s %7s %6s\n", "tune", "sound", "zirpa", "libgme", "ratio", "zirpa",
                "libgme", "ratio");
    totals by_kind[std::size(kinds)], all;
    long zirpa_rss = 0, peer_rss = 0;
    for (const bench_tune &t : tunes) {
        const std::string path = dir + "/" + t.file;
        totals x;
        for (int s = 0; s < 2; s++) x.zirpa[s] = x.gme[s] = 1e30;
        // The pipe first: it counts the bytes, so a mismatch shows at once.
        for (int r = 0; r < runs; r++) {
            for (const sink s : {sink_pipe, sink_null}) {
                const child_run z = run_child(zirpa, "-s", path, s);
                const child_run g = run_child(peer, nullptr, path, s);
                if (z.bytes != g.bytes) {
                    std::fprintf(stderr, "side_by_side: zirpa -s wrote %ld bytes of `%s', the libgme peer %ld\n",
                                 z.bytes, path.c_str(), g.bytes);
                    return 1;
                }
                if (s == sink_pipe) x.seconds = double(z.bytes) / double(bytes_per_second);
                x.zirpa[s] = std::min(x.zirpa[s], z.cpu);
                x.gme[s] = std::min(x.gme[s], g.cpu);
                zirpa_rss = std::max(zirpa_rss, z.peak_rss_kib);
                peer_rss = std::max(peer_rss, g.peak_rss_kib);
            }
        }
        print_row(t.file, x);
        for (size_t k = 0; k < std::size(kinds); k++)
            if (std::strcmp(kinds[k], t.kind) == 0) by_kind[k].add(x);
        all.add(x);
    }
    std::printf("\n");
    for (size_t k = 0; k < std::size(kinds); k++) print_row(kinds[k], by_kind[k]);
    print_row("all", all);
    std::printf("\nzirpa -s peak resident memory: %.2f MiB (libgme's: %.2f MiB)\n", double(zirpa_rss) / 1024.0,
                double(peer_rss) / 1024.0);
    return 0;
}
