// gme_stream: the benchmark's peer of `zirpa -s`, a small player on libgme's
// public API (gme/gme.h) that renders a tune's tracks and writes the samples
// to standard output in zirpa -s's format: 44100 Hz, signed 16-bit in the
// machine's own byte order, stereo, left first.
//
//   gme_stream [-A stopafter] [-F fadetime] [-t tracknum] file
//
// It plays each track (or -t's one) the way zirpa ends a track that never
// falls silent: for the stop-after time, then the fade-out, then 4 seconds of
// silence, so that for the same -A, -F and -t both programs write the same
// number of bytes. With -A 0 a track never fades and the program runs until
// its output is closed. libgme's fade always lasts 8 seconds, so -F takes 8
// only (the default here). Like a normal program it asks libgme for one
// 1/50 s frame at a time (882 samples), and it writes them as zirpa -s does:
// whole frames gathered up to 64 KiB per write(2), 18 frames of 3528 bytes,
// so that the two pay the same for their writes.
#include <unistd.h>

#include <gme/gme.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int sample_rate = 44100;
constexpr int frames_per_second = 50;
constexpr int frame_values = sample_rate / frames_per_second * 2;   // stereo
constexpr int fade_seconds = 8;      // the length of every libgme fade
constexpr int silence_seconds = 4;   // zirpa ends a track after 4 s of silence

const char *stream_name = "gme_stream";

[[noreturn]] void stream_fail_usage() {
    std::fprintf(stderr, "usage: %s [-A stopafter] [-F fadetime] [-t tracknum] file\n", stream_name);
    std::exit(1);
}

// -A's number as zirpa reads it: anything that isn't a positive number is 0
// (never fade), more than 600 is 600.
int stream_stop_after(const char *text) {
    const long n = std::strtol(text, nullptr, 10);
    return n < 0 ? 0 : n > 600 ? 600 : int(n);
}

// The frames gathered for the next write, as many whole ones as 64 KiB holds.
constexpr size_t batch_bytes = 65536;
short batch[batch_bytes / sizeof(short)];
size_t batch_values = 0;

// The gathered frames to standard output, however many writes it takes.
void stream_flush() {
    const char *bytes = reinterpret_cast<const char *>(batch);
    size_t left = sizeof(short) * batch_values;
    batch_values = 0;
    while (left > 0) {
        const ssize_t n = write(1, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s: couldn't write the samples: %s.\n", stream_name, std::strerror(errno));
            std::exit(1);
        }
        bytes += n;
        left -= size_t(n);
    }
}

// One frame joins the gathered ones; those go out first when it would not fit.
void stream_write_frame(const short *frame) {
    if (sizeof(short) * (batch_values + frame_values) > batch_bytes) stream_flush();
    std::memcpy(batch + batch_values, frame, sizeof(short) * frame_values);
    batch_values += frame_values;
}

void stream_track(Music_Emu *emu, const char *file, int track, int stop_after) {
    if (const char *error = gme_start_track(emu, track)) {
        std::fprintf(stderr, "%s: libgme can't start track %d of `%s': %s.\n", stream_name, track + 1, file, error);
        std::exit(1);
    }
    if (stop_after) gme_set_fade(emu, stop_after * 1000);
    const long frames = long(stop_after + fade_seconds + silence_seconds) * frames_per_second;
    short frame[frame_values];
    for (long n = 0; stop_after == 0 || n < frames; n++) {
        if (const char *error = gme_play(emu, frame_values, frame)) {
            std::fprintf(stderr, "%s: libgme failed in `%s': %s.\n", stream_name, file, error);
            std::exit(1);
        }
        stream_write_frame(frame);
    }
}

} // namespace

int main(int argc, char **argv) {
    int stop_after = 180, track = 0;
    int opt;
    while ((opt = getopt(argc, argv, "A:F:t:")) != -1) {
        if (opt == 'A') stop_after = stream_stop_after(optarg);
        else if (opt == 'F') {
            if (std::strtol(optarg, nullptr, 10) != fade_seconds) {
                std::fprintf(stderr, "%s: libgme fades over 8 seconds only: -F must be 8.\n", stream_name);
                return 1;
            }
        } else if (opt == 't') {
            track = std::atoi(optarg);
            if (track < 1) stream_fail_usage();
        } else stream_fail_usage();
    }
    if (optind + 1 != argc) stream_fail_usage();
    const char *file = argv[optind];

    Music_Emu *emu = nullptr;
    if (const char *error = gme_open_file(file, &emu, sample_rate)) {
        std::fprintf(stderr, "%s: libgme can't open `%s': %s.\n", stream_name, file, error);
        return 1;
    }
    gme_ignore_silence(emu, 1);   // every sample is rendered, silent or not, as zirpa does
    const int tracks = gme_track_count(emu);
    if (track > tracks) {
        std::fprintf(stderr, "%s: `%s' has no track %d.\n", stream_name, file, track);
        return 1;
    }
    if (track) stream_track(emu, file, track - 1, stop_after);
    else
        for (int t = 0; t < tracks; t++) stream_track(emu, file, t, stop_after);
    stream_flush();
    gme_delete(emu);
    return 0;
}
