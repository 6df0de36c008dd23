// Fuzz target: a whole track start on files that pass the reader. For up to two
// tracks of the file, build the memory, reset the chip and run the track's Z80
// code for a bounded number of frames, rendering every frame to a null sink
// (the raw stream to standard output, which goes to /dev/null). A frame is
// bounded by its T-states, so every run is bounded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "frontend_fake.h"
#include "fuzz_support.h"
#include "options.h"
#include "player.h"
#include "sound.h"
#include "tune.h"

namespace {
constexpr int frames_per_track = 10;
int frames_left = 0;

// The stand-in front-end's poll comes at the end of every frame: stop the
// track after its frame budget.
int count_down_frames() { return --frames_left > 0; }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    sound_to_stdout = 1;
    use_ui = 0;
    stop_after = 0;
    fake_frontend_poll_hook = count_down_frames;
    if (!sound_open()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!tune_load(fuzz_file_with(data, size))) return 0;
    int tracks = tune.track_count < 2 ? tune.track_count : 2;
    for (int t = 0; t < tracks; t++) {
        player_reset();
        frames_left = frames_per_track;
        player_start_track(t);
    }
    tune_free();
    return 0;
}
