// The batch tty mode: no screen, a few lines on the error stream per file and
// track, and Ctrl-C as the only input. An interrupt more than half a second into
// a track skips to the next one; within the first half second it stops the
// player, and the next poll quits. Rendering into files (--output), which runs
// far faster than the clock, has no such rules: Ctrl-C ends the whole render at
// the next poll, and so do a hang-up, the quit key and kill.
#include "tty.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "frontend.h"
#include "machine.h"
#include "options.h"
#include "outfile.h"
#include "player.h"
#include "text.h"
#include "tune.h"

namespace {

int last_file_shown = -1;
int last_track_shown = -1;
volatile sig_atomic_t skip_requested = 0;
volatile sig_atomic_t ending_signal = 0;

// Frames into a track after which an interrupt skips instead of stopping.
constexpr int half_second_frames = frames_per_second / 2;

void sigint_handler(int) {
    if (tune_time.minutes != 0 || tune_time.seconds != 0 || tune_time.frames >= half_second_frames) skip_requested = 1;
    else playing = 0;
}

void ending_signal_handler(int signal) { ending_signal = signal; }

} // namespace

void batch_init(int, char **) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (output_file) {
        // A signal that the program was started ignoring (nohup) stays ignored.
        sa.sa_handler = ending_signal_handler;
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    } else {
        sa.sa_handler = sigint_handler;
        sigaction(SIGINT, &sa, nullptr);
    }
    display_valid = false;
}

int batch_poll() {
    // While a track renders its file is open; once the last file is finished
    // the render is whole and the program ends as it would have.
    if (ending_signal && outfile_name()) player_end_interrupted();
    if (!display_valid) {
        display_valid = true;
        progress_clear();
        if (file_index != last_file_shown) {
            std::fputs("\n   File: ", stderr);
            text_write(stderr, current_file_name());
            std::fputs("\n   Misc: ", stderr);
            text_write(stderr, reinterpret_cast<const char *>(tune.misc));
            std::fputs("\n Author: ", stderr);
            text_write(stderr, reinterpret_cast<const char *>(tune.author));
            std::fprintf(stderr, "\n Tracks: %3d\n", tune.track_count);
        }
        if (file_index != last_file_shown || track_index != last_track_shown) {
            last_track_shown = track_index;
            std::fprintf(stderr, "Playing: %3d - ", track_index + 1);
            text_write(stderr, reinterpret_cast<const char *>(tune.tracks[track_index].name));
            std::fputc('\n', stderr);
        }
        last_file_shown = file_index;
    }
    progress_poll();
    if (!playing && !paused) return player_action_apply(ACTION_QUIT);
    if (skip_requested) {
        skip_requested = 0;
        return player_action_apply(ACTION_NEXT_TRACK);
    }
    return 1;
}
