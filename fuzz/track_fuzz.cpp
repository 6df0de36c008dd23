// Fuzz target: a whole track start on files that pass the reader. For up to two
// tracks of the file, build the memory, reset the chip and run the track's Z80
// code for a bounded number of frames, rendering every frame to a null sink
// (the raw stream to standard output, which goes to /dev/null). A frame is
// bounded by its T-states, so every run is bounded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "frontend.h"
#include "fuzz_support.h"
#include "options.h"
#include "player.h"
#include "ports.h"
#include "psg.h"
#include "sound.h"
#include "tune.h"

namespace {
constexpr int frames_per_track = 10;
int frames_left = 0;
}

bool display_valid = false;
void frontend_init(int, char **) {}
// Each poll is the end of one frame: stop the track after its frame budget.
int frontend_poll() { return --frames_left > 0; }
void frontend_invalidate() {}
void frontend_shutdown() {}
void frontend_show_error(const char *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    sound_to_stdout = 1;
    use_ui = 0;
    stop_after = 0;
    if (!sound_open()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!tune_load(fuzz_file_with(data, size))) return 0;
    int tracks = tune.track_count < 2 ? tune.track_count : 2;
    for (int t = 0; t < tracks; t++) {
        player_reset();
        track_index = t;
        port_ay_register = 0;
        psg_reset_spectrum();
        track_memory_setup(t);
        frame_tstates = 70938;
        machine_kind = MACHINE_UNDECIDED;
        frames_left = frames_per_track;
        cpu_run_track(tune.tracks[t].song_data, tune.tracks[t].points);
    }
    tune_free();
    return 0;
}
