// The controller's actions, applied through the real player_action_apply from
// each state that matters, with the result, the state afterwards and whether the
// static display was invalidated (the stand-in front-end of fake/frontend_fake.h
// counts the invalidations).
#include <gtest/gtest.h>

#include "fake/frontend_fake.h"
#include "frontend.h"
#include "options.h"
#include "player.h"
#include "sound.h"
#include "tune.h"

namespace {

// Applies one controller action to a hand-made player state and compares everything the action may
// touch with a table row. Each row of cases holds a state before, an action code and the expected
// result, state and redraw flag. The test body copies the before state into the player's globals,
// makes a single player_action_apply call and gathers the same globals into a second state for
// comparison. Those globals are shared by all rows, so every run sets them again before acting and
// drops its track pointer at the end.
struct state {
    // The order of the members matters, because most rows fill them by position: {0, 0, 1, 0, 0,
    // 1} is file 0, track 0, playing, not paused, no start at last, high speed on. Members left
    // out take these defaults, so {} is the first track playing with a 180 stop and a fade of 10.
    int file = 0, track = 0, playing = 1, paused = 0, last = 0, high = 0, stop = 180, fade = 10;
    unsigned muted = 0;  // sound_muted_voices: 1 A, 2 B, 4 C, 8 the beeper
    // Compares all nine members, so a row also fails when an action changes something it should
    // have left alone.
    bool operator==(const state &) const = default;
};

// Googletest finds this operator when a comparison of two states fails, and prints both with named
// fields instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const state &s) {
    return os << "{file " << s.file << ", track " << s.track << ", playing " << s.playing << ", paused "
              << s.paused << ", start_at_last " << s.last << ", high " << s.high << ", stop_after " << s.stop
              << ", fade " << s.fade << ", muted " << s.muted << "}";
}

struct action_case {
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // tracks may not exceed the 8 entries of the array in the test body.
    int files, tracks;     // file_count and the loaded file's track_count
    state before;
    // A plain number rather than an enumeration, so that the table can also pass codes that do
    // nothing, 0 and 20.
    unsigned action;
    // 0 in the rows that quit, move, restart or stop what was playing; 1 where the current track
    // carries on or there was nothing to do, as with stop while already stopped.
    int result;
    state after;
    // Not the same as a changed state: restart and unmute-all with nothing muted redraw although
    // no member differs, while quit alters playing or paused without a redraw.
    bool redraw;
};

// The rows pin the edges. The stop time moves to the next multiple of 30, so 185 goes down to 180
// or up to 210, and it wraps between 0 and 600; the fade wraps between 1 and 20. A mute toggle
// flips one bit: 8 with C added is 12, 15 without A is 14. Going back from track 0 of file 1 gives
// file 0 with start_at_last set and track still 0, whereas going on from track 2 of file 0 leaves
// track at 2.
const action_case cases[] = {
    // name                          files trk  before                              action                  res after                                redraw
    {"quit_playing",                 1, 1, {0, 0, 1, 0},                          ACTION_QUIT,            0, {0, 0, 1, 0},                         false},
    {"quit_stopped_sets_playing",    1, 1, {0, 0, 0, 0},                          ACTION_QUIT,            0, {0, 0, 1, 0},                         false},
    {"quit_paused_unpauses",         1, 1, {0, 0, 1, 1},                          ACTION_QUIT,            0, {0, 0, 1, 0},                         false},
    {"high_speed_on",                1, 1, {},                                    ACTION_HIGH_SPEED,      1, {0, 0, 1, 0, 0, 1},                   true},
    {"high_speed_off",               1, 1, {0, 0, 1, 0, 0, 1},                    ACTION_HIGH_SPEED,      1, {},                                   true},
    {"prev_file_moves",              3, 2, {2, 1, 1, 1},                          ACTION_PREV_FILE,       0, {1, 1, 1, 0},                         true},
    {"prev_file_first_stops",        3, 2, {0, 1, 1, 1, 1},                       ACTION_PREV_FILE,       0, {0, 1, 0, 0, 0},                      true},
    {"prev_file_first_stopped",      3, 2, {0, 1, 0, 0, 1},                       ACTION_PREV_FILE,       1, {0, 1, 0, 0, 0},                      false},
    {"next_file_moves",              3, 2, {0, 1, 1, 1},                          ACTION_NEXT_FILE,       0, {1, 1, 1, 0},                         true},
    {"next_file_while_stopped",      3, 2, {0, 1, 0, 0},                          ACTION_NEXT_FILE,       0, {1, 1, 0, 0},                         true},
    {"next_file_last_stops",         3, 2, {2, 0, 1, 0},                          ACTION_NEXT_FILE,       0, {2, 0, 0, 0},                         true},
    {"prev_track_moves",             2, 3, {1, 2, 1, 1},                          ACTION_PREV_TRACK,      0, {1, 1, 1, 0},                         true},
    {"prev_track_to_prev_file_last", 2, 3, {1, 0, 1, 0},                          ACTION_PREV_TRACK,      0, {0, 0, 1, 0, 1},                      true},
    {"prev_track_first_of_first",    2, 3, {0, 0, 1, 0},                          ACTION_PREV_TRACK,      0, {0, 0, 0, 0, 0},                      true},
    {"next_track_moves",             2, 3, {0, 0, 1, 1},                          ACTION_NEXT_TRACK,      0, {0, 1, 1, 0},                         true},
    {"next_track_stopped_moves",     2, 3, {0, 0, 0, 0},                          ACTION_NEXT_TRACK,      0, {0, 1, 0, 0},                         true},
    {"next_track_to_next_file",      2, 3, {0, 2, 1, 0},                          ACTION_NEXT_TRACK,      0, {1, 2, 1, 0},                         true},
    {"next_track_last_of_last",      2, 3, {1, 2, 1, 0},                          ACTION_NEXT_TRACK,      0, {1, 2, 0, 0},                         true},
    {"next_track_last_stopped",      2, 3, {1, 2, 0, 0},                          ACTION_NEXT_TRACK,      1, {1, 2, 0, 0},                         false},
    {"play_from_stopped",            1, 1, {0, 0, 0, 0},                          ACTION_PLAY,            1, {0, 0, 1, 0},                         true},
    {"play_ends_pause",              1, 1, {0, 0, 1, 1},                          ACTION_PLAY,            1, {0, 0, 1, 0},                         true},
    {"pause_toggles_on",             1, 1, {0, 0, 1, 0},                          ACTION_PAUSE,           1, {0, 0, 1, 1},                         true},
    {"pause_toggles_off",            1, 1, {0, 0, 1, 1},                          ACTION_PAUSE,           1, {0, 0, 1, 0},                         true},
    {"pause_while_stopped",          1, 1, {0, 0, 0, 0},                          ACTION_PAUSE,           1, {0, 0, 0, 0},                         false},
    {"stop_playing",                 1, 1, {0, 0, 1, 1},                          ACTION_STOP,            0, {0, 0, 0, 0},                         true},
    {"stop_stopped",                 1, 1, {0, 0, 0, 0},                          ACTION_STOP,            1, {0, 0, 0, 0},                         false},
    {"restart_keeps_pause",          1, 1, {0, 0, 1, 1},                          ACTION_RESTART,         0, {0, 0, 1, 1},                         true},
    {"restart_stopped",              1, 1, {0, 0, 0, 0},                          ACTION_RESTART,         0, {0, 0, 0, 0},                         true},
    {"stop_after_down_180",          1, 1, {0, 0, 1, 0, 0, 0, 180},               ACTION_STOP_AFTER_DOWN, 1, {0, 0, 1, 0, 0, 0, 150},              true},
    {"stop_after_down_185",          1, 1, {0, 0, 1, 0, 0, 0, 185},               ACTION_STOP_AFTER_DOWN, 1, {0, 0, 1, 0, 0, 0, 180},              true},
    {"stop_after_down_20",           1, 1, {0, 0, 1, 0, 0, 0, 20},                ACTION_STOP_AFTER_DOWN, 1, {0, 0, 1, 0, 0, 0, 0},                true},
    {"stop_after_down_0_wraps",      1, 1, {0, 0, 1, 0, 0, 0, 0},                 ACTION_STOP_AFTER_DOWN, 1, {0, 0, 1, 0, 0, 0, 600},              true},
    {"stop_after_up_180",            1, 1, {0, 0, 1, 0, 0, 0, 180},               ACTION_STOP_AFTER_UP,   1, {0, 0, 1, 0, 0, 0, 210},              true},
    {"stop_after_up_185",            1, 1, {0, 0, 1, 0, 0, 0, 185},               ACTION_STOP_AFTER_UP,   1, {0, 0, 1, 0, 0, 0, 210},              true},
    {"stop_after_up_0",              1, 1, {0, 0, 1, 0, 0, 0, 0},                 ACTION_STOP_AFTER_UP,   1, {0, 0, 1, 0, 0, 0, 30},               true},
    {"stop_after_up_600_wraps",      1, 1, {0, 0, 1, 0, 0, 0, 600},               ACTION_STOP_AFTER_UP,   1, {0, 0, 1, 0, 0, 0, 0},                true},
    {"fade_down",                    1, 1, {0, 0, 1, 0, 0, 0, 180, 10},           ACTION_FADE_DOWN,       1, {0, 0, 1, 0, 0, 0, 180, 9},           true},
    {"fade_down_1_wraps",            1, 1, {0, 0, 1, 0, 0, 0, 180, 1},            ACTION_FADE_DOWN,       1, {0, 0, 1, 0, 0, 0, 180, 20},          true},
    {"fade_up",                      1, 1, {0, 0, 1, 0, 0, 0, 180, 10},           ACTION_FADE_UP,         1, {0, 0, 1, 0, 0, 0, 180, 11},          true},
    {"fade_up_20_wraps",             1, 1, {0, 0, 1, 0, 0, 0, 180, 20},           ACTION_FADE_UP,         1, {0, 0, 1, 0, 0, 0, 180, 1},           true},
    {"code_0_ignored",               1, 1, {},                                    0,                      1, {},                                   false},
    {"mute_a",                       1, 1, {},                                    ACTION_TOGGLE_A,        1, {.muted = 1},                         true},
    {"mute_b_beside_a",              1, 1, {.muted = 1},                          ACTION_TOGGLE_B,        1, {.muted = 3},                         true},
    {"mute_c",                       1, 1, {.muted = 8},                          ACTION_TOGGLE_C,        1, {.muted = 12},                        true},
    {"mute_beeper",                  1, 1, {},                                    ACTION_TOGGLE_BEEPER,   1, {.muted = 8},                         true},
    {"unmute_a",                     1, 1, {.muted = 15},                         ACTION_TOGGLE_A,        1, {.muted = 14},                        true},
    {"unmute_beeper",                1, 1, {.muted = 9},                          ACTION_TOGGLE_BEEPER,   1, {.muted = 1},                         true},
    {"mute_while_stopped",           1, 1, {.playing = 0},                        ACTION_TOGGLE_C,        1, {.playing = 0, .muted = 4},           true},
    {"mute_while_paused",            1, 1, {.paused = 1},                         ACTION_TOGGLE_B,        1, {.paused = 1, .muted = 2},            true},
    {"unmute_all",                   1, 1, {.muted = 13},                         ACTION_UNMUTE_ALL,      1, {},                                   true},
    {"unmute_all_with_none_muted",   1, 1, {},                                    ACTION_UNMUTE_ALL,      1, {},                                   true},
    {"code_20_ignored",              1, 1, {.muted = 5},                          20,                     1, {.muted = 5},                         false},
};

// Shows a row by its name; the default would dump the struct's bytes, pointer included.
void PrintTo(const action_case &c, std::ostream *os) { *os << c.name; }

class PlayerAction : public ::testing::TestWithParam<action_case> {};

TEST_P(PlayerAction, AppliesAsTheTableSays) {
    const action_case &c = GetParam();
    tune_track tracks[8] = {};
    // Comes before the assignments below, which would otherwise be lost to the reset. quit is not
    // among them, yet it must be 0 again after a quit row.
    player_reset();
    tune = {};
    // Zeroed tracks are enough, since the rows check indexes and flags and nothing is rendered
    // here.
    tune.tracks = tracks;
    tune.track_count = c.tracks;
    file_count = c.files;
    file_index = c.before.file;
    track_index = c.before.track;
    playing = c.before.playing;
    paused = c.before.paused;
    start_at_last_track = c.before.last;
    high_speed = c.before.high;
    stop_after = c.before.stop;
    fade_time = c.before.fade;
    sound_muted_voices = c.before.muted;
    // Clears the count just before the action, so that only the action's own invalidations are
    // seen.
    fake_frontend_reset();
    // Starts as true so that a false afterwards can only come from the action; rows without a
    // redraw need it to stay true.
    display_valid = true;

    int result = player_action_apply(c.action);

    // Must list the globals in the member order of state; two swapped ints would still compile and
    // compare the wrong things.
    state after{file_index,  track_index, int(playing), paused, start_at_last_track, high_speed, stop_after,
                fade_time,   sound_muted_voices};
    // The checks are EXPECT and not ASSERT, so a failure still reaches the clean-up at the end.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(after, c.after);
    // One action may invalidate more than once; only whether it did so at all counts.
    EXPECT_EQ(fake_frontend.invalidations > 0, c.redraw);
    EXPECT_EQ(display_valid, !c.redraw);
    // quit is no member of state, so it is checked apart, and for every row: no other action may
    // set it.
    EXPECT_EQ(quit, c.action == ACTION_QUIT ? 1 : 0);
    // tracks is local to this test, so the global tune must not keep pointing at it after the
    // return.
    tune = {};
    sound_muted_voices = 0;
}

// Names each test after its row, as in Table/PlayerAction.AppliesAsTheTableSays/mute_a, so a
// single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, PlayerAction, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
