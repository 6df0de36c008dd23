// The playback controller: walks the files and their tracks, keeps each track's
// time, starts the fade, ends tracks on silence and applies the user's actions.
#pragma once
#include <csignal>

enum player_action : unsigned {
    ACTION_QUIT = 1,
    ACTION_HIGH_SPEED,
    ACTION_PREV_FILE,
    ACTION_NEXT_FILE,
    ACTION_PREV_TRACK,
    ACTION_NEXT_TRACK,
    ACTION_PLAY,
    ACTION_PAUSE,
    ACTION_STOP,
    ACTION_RESTART,
    ACTION_STOP_AFTER_DOWN,
    ACTION_STOP_AFTER_UP,
    ACTION_FADE_DOWN,
    ACTION_FADE_UP,
    // Voices: each toggles one voice's mute (channels A, B, C, the beeper);
    // the last brings every voice back.
    ACTION_TOGGLE_A,
    ACTION_TOGGLE_B,
    ACTION_TOGGLE_C,
    ACTION_TOGGLE_BEEPER,
    ACTION_UNMUTE_ALL,
};

// The batch mode's SIGINT handler reads tune_time and may clear playing, so
// those are of a signal-safe type and every test reads them afresh.
struct tune_time_t {
    volatile sig_atomic_t minutes, seconds, frames;
};
extern tune_time_t tune_time;

extern int file_index;
extern int track_index;
extern volatile sig_atomic_t playing;
extern int paused;
extern int high_speed;
extern int quit;
extern int start_at_last_track;
extern int fade_started;
extern int silent_frames;
extern int frame_cycle;
// Files that could not be read and were skipped (--keep-going): the status at
// the end is 1 when there was any.
extern int files_failed;

constexpr int silent_frame_limit = 200;

// The current file's name as the front-ends show it: its command-line path
// after the last '/'.
const char *current_file_name();

// The current track's elapsed time in frames.
int player_elapsed_frames();
// With --lengths, the whole current track as it will play, song and fade, in
// frames; 0 when its length is not known (no stored length, or the user's
// change of the stop-after time put it back on the plain rules).
int player_track_length();

// Walks the files and their tracks from file_index until the user quits or the
// last track has ended; ends the program on a fatal error.
void player_run();
// Closes the sound output; when the close fails (the finishing of a sound
// file), ends the program as a failed write does.
void player_close_sound();
// Ends a render into files that a signal has stopped: the file being written
// is given up and what was written of it removed (a device written in place
// keeps what it took), and one line names it; status 1.
[[noreturn]] void player_end_interrupted();
// Starts track index of the loaded tune: makes it the current track, builds the
// machine's memory for it, puts the ports, the clock and the AY chip in their
// Spectrum start state, clears the track's time and fade, and runs its Z80 code
// until player_frame_tick ends the run.
void player_start_track(int index);
int player_frame_tick();
int player_action_apply(unsigned action);
// Restores the controller's start state (for tests).
void player_reset();
