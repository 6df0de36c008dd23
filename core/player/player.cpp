// The playback controller. player_run walks the files and tracks and starts each
// track on a freshly built machine; player_frame_tick is the heartbeat the Z80
// core calls at every frame end (time, fade, render, silence, poll);
// player_action_apply is the one door through which front-ends change the state.
#include "player.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu.h"
#include "dsp.h"
#include "fatal.h"
#include "frontend.h"
#include "lengths.h"
#include "machine.h"
#include "options.h"
#include "outfile.h"
#include "ports.h"
#include "psg.h"
#include "sound.h"
#include "text.h"
#include "tune.h"

tune_time_t tune_time = {0, 0, 0};
int file_index = 0;
int track_index = 0;
volatile sig_atomic_t playing = 1;
int paused = 0;
int high_speed = 0;
int quit = 0;
int start_at_last_track = 0;
int fade_started = 0;
int silent_frames = 0;
int frame_cycle = 0;
int files_failed = 0;

namespace {

constexpr useconds_t idle_sleep_us = 20000;
constexpr int stop_after_step = 30, stop_after_max = 600;
constexpr int fade_min = 1, fade_max = 20;

// With --lengths, what the current track's stored length still decides: the
// frames it plays before its fade starts (0 when the file stores no length, or
// once the user has changed the stop-after time, whose change wins), the frames
// of that fade, and the elapsed frame count at which the fade ends and the track
// with it (0 until such a fade has started).
int hold_song_frames = 0;
int hold_fade_frames = 0;
int hold_end_frame = 0;

void hold_stored_length(const tune_track &track) {
    const length_rule rule = length_rule_of(track, play_lengths, fade_time);
    hold_song_frames = rule.song_frames;
    hold_fade_frames = rule.fade_frames;
    hold_end_frame = 0;
}

// The fade of a running track starts before the frame it is due in.
void start_fade_if_due() {
    if (fade_started) return;
    if (hold_song_frames) {
        if (player_elapsed_frames() < hold_song_frames) return;
        fade_started = 1;
        sound_start_fade_frames(hold_fade_frames);
        hold_end_frame = hold_song_frames + hold_fade_frames;
    } else if (stop_after != 0 && tune_time.minutes * 60 + tune_time.seconds >= stop_after) {
        fade_started = 1;
        sound_start_fade(fade_time);
    }
}

void clear_time() {
    tune_time.minutes = 0;
    tune_time.seconds = 0;
    tune_time.frames = 0;
}

// The controller's fatal errors. Each ends the program the same way: the
// front-end gives the terminal back first, then the error's one line goes to the
// error stream (and to the front-end's own display, where it has one), and the
// status is 1. An open output is closed before the line, but not one that has
// failed: closing it could wait for a drain that never ends. A sound file that
// failed is given up unfinished and removed, and the line names it; the close
// that finishes a file can fail as well, and then that is the line to give. A
// render stopped by a signal gives up its file the same way. The names in a
// line are shown as the error stream shows them: on a terminal by the text
// rule, so that no file name can steer it.
enum class fatal { unreadable_file, too_few_tracks, no_sound_device, failed_output, no_readable_file, interrupted };

[[noreturn]] void fail(fatal error, const char *path = nullptr) {
    frontend_shutdown();
    // One file for the whole run (a name without %n) that stops at a tune it
    // can't read has not got every track it was asked for: it is given up like
    // an interrupted one, so that whatever had its name stays as it was. With
    // %n the open file holds a whole track and is finished as usual.
    const bool run_file_unfinished = output_file && sound_active &&
                                     (error == fatal::unreadable_file || error == fatal::too_few_tracks) &&
                                     !outfile_pattern_holds(output_file, 'n');
    if (run_file_unfinished) outfile_abandon();
    else if (error != fatal::failed_output && error != fatal::interrupted && sound_active) {
        sound_close();
        if (dsp_write_failed()) error = fatal::failed_output;
    }
    switch (error) {
    case fatal::unreadable_file:
        fatal_exit("%s: reading `%s' failed.\n", program_name, text_as_shown(stderr, path).c_str());
    case fatal::too_few_tracks:
        fatal_exit("%s: `%s' has only %d track%s.\n", program_name, text_as_shown(stderr, path).c_str(),
                   tune.track_count, tune.track_count == 1 ? "" : "s");
    case fatal::no_sound_device: fatal_exit("%s: couldn't reopen sound device.\n", program_name);
    case fatal::no_readable_file: fatal_exit("%s: none of the files could be read.\n", program_name);
    case fatal::failed_output: break;
    case fatal::interrupted: {
        // A device or a pipe written in place keeps what it has taken.
        const bool in_place = outfile_in_place();
        const std::string name = text_as_shown(stderr, outfile_abandon());
        if (in_place) fatal_exit("%s: interrupted; `%s' was not finished.\n", program_name, name.c_str());
        fatal_exit("%s: interrupted; `%s' was not finished and has been removed.\n", program_name, name.c_str());
    }
    }
    if (output_file)
        fatal_exit("%s: couldn't write `%s'.\n", program_name, text_as_shown(stderr, outfile_abandon()).c_str());
    fatal_exit("%s: couldn't write sound data.\n", program_name);
}

// The way the last move between files went, +1 or -1: a file that can't be
// read (with --keep-going) is passed over in the same direction.
int file_step = 1;
// Files that could not be read since the last one that could.
int failed_in_a_row = 0;

void end_of_track() {
    if (play_track != 0) {
        quit = 1;
        return;
    }
    if (++track_index < tune.track_count) return;
    track_index = 0;
    file_step = 1;
    if (++file_index < file_count) return;
    playing = 0;
    if (use_ui) {
        file_index = 0;
        track_index = 0;
    } else {
        file_index = file_count - 1;
        track_index = tune.track_count - 1;
    }
}

// The track has ended: by its silence, or with the fade of its stored length.
int end_track() {
    silent_frames = 0;
    frontend_invalidate();
    end_of_track();
    return 0;
}

// Clears paused and playing and ends the running track; nothing when stopped.
int stop_rule() {
    if (!playing) return 1;
    paused = 0;
    playing = 0;
    frontend_invalidate();
    return 0;
}

// Moves the file or track index by step (+1 or -1), clears paused and ends the
// running track, so that player_run starts the new one playing.
int move_by(int &index, int step) {
    index += step;
    if (&index == &file_index) file_step = step;
    paused = 0;
    frontend_invalidate();
    return 0;
}

// The user's change of the stop-after time wins over the running track's stored
// length: from now on the track plays by the stop-after time, the fade time and
// the silence rule, as without --lengths. A change of the fade time before the
// fade has started makes the stored length's fade run over the new time.
void drop_stored_length() { hold_song_frames = hold_fade_frames = hold_end_frame = 0; }

void refade_stored_length() {
    if (hold_song_frames && !fade_started) hold_fade_frames = fade_time * frames_per_second;
}

int prev_file() {
    if (file_index > 0) return move_by(file_index, -1);
    start_at_last_track = 0;
    return stop_rule();
}

int next_file() {
    if (file_index < file_count - 1) return move_by(file_index, +1);
    return stop_rule();
}

// With --keep-going, a file that can't be read: its line goes to the user,
// and the run goes on with the file after it, in the direction of the last
// move. The batch mode ends after the last file, as it does after the last
// track; the interactive programs go round the list, and past its end they
// stop at its start, as after the last track. Once every file has failed in
// a row, nothing is left to play and the run ends with its own line.
void skip_unreadable_file(const char *path) {
    char line[1024];
    std::snprintf(line, sizeof line, "%s: reading `%s' failed.\n", program_name, text_as_shown(stderr, path).c_str());
    frontend_report(line);
    files_failed++;
    if (++failed_in_a_row >= file_count && use_ui) fail(fatal::no_readable_file);
    file_index += file_step;
    if (file_index >= file_count) {
        if (!use_ui) {
            quit = 1;
            return;
        }
        file_index = 0;
        track_index = 0;
        playing = 0;
        paused = 0;
    } else if (file_index < 0) {
        file_index = file_count - 1;
    }
}

} // namespace

const char *current_file_name() { return path_file_name(file_names[file_index]); }

int player_elapsed_frames() {
    return (tune_time.minutes * 60 + tune_time.seconds) * frames_per_second + tune_time.frames;
}

int player_track_length() {
    if (!play_lengths || !tune.tracks) return 0;
    if (!playing) return length_total_frames(tune.tracks[track_index], fade_time);
    return hold_song_frames ? hold_song_frames + hold_fade_frames : 0;
}

void player_reset() {
    clear_time();
    file_index = track_index = 0;
    playing = 1;
    paused = high_speed = quit = start_at_last_track = 0;
    fade_started = silent_frames = frame_cycle = 0;
    files_failed = failed_in_a_row = 0;
    file_step = 1;
    hold_song_frames = hold_fade_frames = hold_end_frame = 0;
}

void player_start_track(int index) {
    track_index = index;
    port_ay_register = 0;
    psg_reset_spectrum();
    sound_start_track();
    track_memory_setup(index);
    clear_time();
    fade_started = 0;
    hold_stored_length(tune.tracks[index]);
    // The frames gathered so far are the track before's: with a file per track
    // they go into its file before that file is finished.
    if (output_file && (!dsp_flush() || !outfile_track_start(tune.tracks[index], index + 1, file_names[file_index])))
        fail(fatal::failed_output);
    frame_tstates = spectrum_frame_tstates;
    machine_kind = MACHINE_UNDECIDED;
    cpu_run_track(tune.tracks[index].song_data, tune.tracks[index].points);
}

void player_close_sound() {
    sound_close();
    if (dsp_write_failed()) fail(fatal::failed_output);
}

void player_end_interrupted() { fail(fatal::interrupted); }

void player_run() {
    tune_free();
    if (quit) return;
    int loaded = -1;
    for (;;) {
        if (file_index != loaded) {
            tune_free();
            loaded = -1;
            const char *path = file_names[file_index];
            if (!tune_load(path)) {
                if (!keep_going) fail(fatal::unreadable_file, path);
                skip_unreadable_file(path);
                if (quit) break;
                continue;
            }
            failed_in_a_row = 0;
            if (play_track != 0) {
                track_index = play_track - 1;
                if (play_track > tune.track_count) fail(fatal::too_few_tracks, path);
            } else {
                track_index = 0;
            }
            if (start_at_last_track) {
                start_at_last_track = 0;
                track_index = tune.track_count - 1;
            }
        }
        loaded = file_index;
        if (playing) {
            if (!sound_active && !sound_open()) fail(fatal::no_sound_device);
            player_start_track(track_index);
            if (dsp_write_failed()) fail(fatal::failed_output);
        }
        if (sound_active && !playing) player_close_sound();
        clear_time();
        fade_started = 0;
        while (file_index == loaded && (!playing || paused)) player_frame_tick();
        if (quit) break;
    }
    tune_free();
}

namespace {

// The place in the cycle of four frames of the tick after this one.
int next_frame_cycle() { return frame_cycle == 3 ? 0 : frame_cycle + 1; }

// Whether the frame at that place is heard: at high speed one in four is.
bool frame_heard(int cycle) { return !(high_speed && cycle != 0); }

// Before a frame that goes to the sound device: the device's room for it,
// waited for a poll's time at a time with the keys read in between, so that
// they act while a sound server takes nothing (a stream just opened on an
// idle server can wait for seconds). A pause taken meanwhile holds here until
// the resume, and the frame goes on after it: each tick that plays renders
// one frame. 0 when a key ends the track.
int wait_for_room() {
    for (;;) {
        if (!paused && (!frame_heard(next_frame_cycle()) || dsp_wait_room(int(idle_sleep_us / 1000)))) return 1;
        if (paused) usleep(idle_sleep_us);
        if (!frontend_poll()) return 0;
    }
}

} // namespace

int player_frame_tick() {
    if (playing && !paused && !wait_for_room()) return 0;
    frame_cycle = next_frame_cycle();
    if (!playing || paused) {
        usleep(idle_sleep_us);
        return frontend_poll();
    }
    start_fade_if_due();
    tune_time.frames = tune_time.frames + 1;
    if (tune_time.frames == frames_per_second) {
        tune_time.frames = 0;
        tune_time.seconds = tune_time.seconds + 1;
        if (tune_time.seconds == 60) {
            tune_time.seconds = 0;
            tune_time.minutes = tune_time.minutes + 1;
        }
    }
    int had_sound = sound_render_frame(frame_heard(frame_cycle));
    // The output has gone under the frame: the run ends here, and player_run
    // ends the program.
    if (dsp_write_failed()) return 0;
    silent_frames = had_sound ? 0 : silent_frames + 1;
    if (hold_end_frame && player_elapsed_frames() >= hold_end_frame) return end_track();
    if (silent_frames < silent_frame_limit) return frontend_poll();
    return end_track();
}

int player_action_apply(unsigned action) {
    switch (action) {
    case ACTION_QUIT:
        playing = 1;
        paused = 0;
        quit = 1;
        return 0;
    case ACTION_HIGH_SPEED:
        high_speed = !high_speed;
        frontend_invalidate();
        return 1;
    case ACTION_PREV_FILE:
        return prev_file();
    case ACTION_NEXT_FILE:
        return next_file();
    case ACTION_PREV_TRACK:
        if (track_index > 0) return move_by(track_index, -1);
        start_at_last_track = 1;
        return prev_file();
    case ACTION_NEXT_TRACK:
        if (track_index < tune.track_count - 1) return move_by(track_index, +1);
        return next_file();
    case ACTION_PLAY:
        playing = 1;
        paused = 0;
        frontend_invalidate();
        return 1;
    case ACTION_PAUSE:
        if (playing) {
            paused = !paused;
            if (paused) dsp_hold();
            frontend_invalidate();
        }
        return 1;
    case ACTION_STOP:
        return stop_rule();
    case ACTION_RESTART:
        frontend_invalidate();
        return 0;
    case ACTION_STOP_AFTER_DOWN:
        drop_stored_length();
        stop_after -= stop_after % stop_after_step ? stop_after % stop_after_step : stop_after_step;
        if (stop_after < 0) stop_after = stop_after_max;
        frontend_invalidate();
        return 1;
    case ACTION_STOP_AFTER_UP:
        drop_stored_length();
        stop_after = stop_after / stop_after_step * stop_after_step + stop_after_step;
        if (stop_after > stop_after_max) stop_after = 0;
        frontend_invalidate();
        return 1;
    case ACTION_FADE_DOWN:
        fade_time = fade_time == fade_min ? fade_max : fade_time - 1;
        refade_stored_length();
        frontend_invalidate();
        return 1;
    case ACTION_FADE_UP:
        fade_time = fade_time == fade_max ? fade_min : fade_time + 1;
        refade_stored_length();
        frontend_invalidate();
        return 1;
    case ACTION_TOGGLE_A:
    case ACTION_TOGGLE_B:
    case ACTION_TOGGLE_C:
    case ACTION_TOGGLE_BEEPER:
        sound_muted_voices ^= 1u << (action - ACTION_TOGGLE_A);
        frontend_invalidate();
        return 1;
    case ACTION_UNMUTE_ALL:
        sound_muted_voices = 0;
        frontend_invalidate();
        return 1;
    default:
        return 1;
    }
}
