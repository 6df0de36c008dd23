// Track lengths stored in the tune files. Most tunes store in each track's song
// data how long the song lasts and how long its fade-out should take, both in
// frames of 1/50 s; with --lengths the controller plays each track for that long
// instead of up to the stop-after time, and the front-ends show the length.
// Everything here is worked out from the tune and the options it is given: the
// controller asks, and keeps what the user's changes make of it.
#pragma once
#include <cstddef>

#include "tune.h"

// The song length and the fade length the track's song data stores, in frames
// (0 when the file stores none).
int length_song_frames(const tune_track &track);
int length_fade_frames(const tune_track &track);
// The fade a stored length runs, in frames: the stored fade, or fade_seconds'
// worth when the file stores 0.
int length_fade_or(const tune_track &track, int fade_seconds);
// The whole track as --lengths plays it, song and fade, in frames; 0 for a
// track without a stored song length.
int length_total_frames(const tune_track &track, int fade_seconds);

// What a track plays by, in frames: the song before its fade starts and the
// fade. Both are 0 for a track that plays by the stop-after time, the fade
// time and the silence instead: all of them without --lengths (by_lengths 0),
// and with it those whose file stores no song length.
struct length_rule {
    int song_frames;
    int fade_frames;
};
length_rule length_rule_of(const tune_track &track, int by_lengths, int fade_seconds);

// An elapsed time as the front-ends show it, "%2d:%02d", followed by " / m:ss"
// with the whole track's length when it is known (length_frames not 0).
void length_time_text(char *text, size_t size, int minutes, int seconds, int length_frames);
