// The controller's once-per-frame tick, run directly with the real renderer and
// a stand-in audio output that keeps every frame written: high speed's one frame
// in four, the stop-after test on the time before the frame, the 200th silent
// frame ending a track and the end-of-track rule in both kinds of front-end.
#include <gtest/gtest.h>

#include "fake/dsp_fake.h"
#include "frontend.h"
#include "options.h"
#include "player.h"
#include "psg.h"
#include "sound.h"
#include "tune.h"

bool display_valid = false;
static int polls = 0, invalidations = 0;
void frontend_init(int, char **) {}
int frontend_poll() {
    polls++;
    return 1;
}
void frontend_invalidate() { invalidations++; }
void frontend_shutdown() {}
void frontend_show_error(const char *) {}

namespace {

class Tick : public ::testing::Test {
protected:
    tune_track tracks[3] = {};
    void SetUp() override {
        options_reset();
        player_reset();
        psg_reset();
        sound_reset();
        tune = {};
        tune.tracks = tracks;
        tune.track_count = 3;
        file_count = 2;
        fake_dsp_frames.clear();
        ASSERT_TRUE(sound_open());
        psg_reset_spectrum();
        polls = invalidations = 0;
    }
    void TearDown() override {
        sound_close();
        tune = {};
    }
    // Runs n ticks; returns how many of them returned 0.
    int ticks(int n) {
        int zeros = 0;
        for (int i = 0; i < n; i++) zeros += player_frame_tick() == 0;
        return zeros;
    }
};

TEST_F(Tick, HighSpeedWritesOneFrameInFour) {
    high_speed = 1;
    // frame_cycle runs 1, 2, 3, 0, ...: ticks 4, 8, ..., 48 write.
    ticks(50);
    EXPECT_EQ(fake_dsp_frames.size(), 12u);
    EXPECT_EQ(tune_time.seconds, 1);
    EXPECT_EQ(tune_time.frames, 0);
    // Ticks 52, 56, ..., 100.
    ticks(50);
    EXPECT_EQ(fake_dsp_frames.size(), 12u + 13u);
    high_speed = 0;
    ticks(10);
    EXPECT_EQ(fake_dsp_frames.size(), 25u + 10u);
}

TEST_F(Tick, StopAfterLooksAtTheTimeBeforeTheFrame) {
    stop_after = 1;
    fade_time = 3;
    ticks(50);                       // the clock now reads 0:01
    EXPECT_EQ(fade_started, 0);
    EXPECT_EQ(fade_active, 0);
    ticks(1);
    EXPECT_EQ(fade_started, 1);
    EXPECT_EQ(fade_active, 1);
    EXPECT_EQ(fade_total, 3 * 44100);
    EXPECT_EQ(fade_remaining, 3 * 44100 - 882);
}

TEST_F(Tick, TheTwoHundredthSilentFrameEndsTheTrack) {
    // Nothing sounds: the first frame is not silent (nothing came before it to
    // equal), frames 2 to 201 are; tick 201 ends the track without polling.
    EXPECT_EQ(ticks(200), 0);
    EXPECT_EQ(polls, 200);
    EXPECT_EQ(track_index, 0);
    EXPECT_EQ(invalidations, 0);
    EXPECT_EQ(player_frame_tick(), 0);
    EXPECT_EQ(polls, 200);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(track_index, 1);
    EXPECT_EQ(silent_frames, 0);
    EXPECT_EQ(fake_dsp_frames.size(), 201u);
}

TEST_F(Tick, PausedOrStoppedTicksOnlyPoll) {
    paused = 1;
    ticks(3);
    playing = 0;
    paused = 0;
    ticks(2);
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(fake_dsp_frames.size(), 0u);
    EXPECT_EQ(tune_time.frames, 0);
}

struct end_case {
    const char *name;
    int use_ui, play_track, file, track;
    int quit, playing, file_after, track_after;
};

const end_case end_cases[] = {
    {"next_track", 1, 0, 0, 0, 0, 1, 0, 1},
    {"next_file", 1, 0, 0, 2, 0, 1, 1, 0},
    {"last_with_panel_goes_to_start", 1, 0, 1, 2, 0, 0, 0, 0},
    {"last_in_batch_stays", 0, 0, 1, 2, 0, 0, 1, 2},
    {"minus_t_quits", 0, 2, 0, 1, 1, 1, 0, 1},
};

class EndOfTrack : public Tick, public ::testing::WithParamInterface<end_case> {};

TEST_P(EndOfTrack, FollowsTheRule) {
    const end_case &c = GetParam();
    use_ui = c.use_ui;
    play_track = c.play_track;
    file_index = c.file;
    track_index = c.track;
    EXPECT_EQ(ticks(201), 1);
    EXPECT_EQ(quit, c.quit);
    EXPECT_EQ(int(playing), c.playing);
    EXPECT_EQ(file_index, c.file_after);
    EXPECT_EQ(track_index, c.track_after);
}

INSTANTIATE_TEST_SUITE_P(Table, EndOfTrack, ::testing::ValuesIn(end_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
