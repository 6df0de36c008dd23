// Track lengths stored in the tune files: the song data record's bytes 4 and 5
// hold the song length and bytes 6 and 7 the fade length, big-endian, in frames.
// The reader has checked that the whole 14-byte record lies inside the file.
#include "lengths.h"

#include <cstdio>

#include "machine.h"

int length_song_frames(const tune_track &track) { return int(tune_word(track.song_data + 4)); }

int length_fade_frames(const tune_track &track) { return int(tune_word(track.song_data + 6)); }

int length_fade_or(const tune_track &track, int fade_seconds) {
    int stored = length_fade_frames(track);
    return stored ? stored : fade_seconds * frames_per_second;
}

int length_total_frames(const tune_track &track, int fade_seconds) {
    int song = length_song_frames(track);
    return song ? song + length_fade_or(track, fade_seconds) : 0;
}

length_rule length_rule_of(const tune_track &track, int by_lengths, int fade_seconds) {
    const int song = by_lengths ? length_song_frames(track) : 0;
    return {song, song ? length_fade_or(track, fade_seconds) : 0};
}

void length_time_text(char *text, size_t size, int minutes, int seconds, int length_frames) {
    int written = std::snprintf(text, size, "%2d:%02d", minutes, seconds);
    if (length_frames && written >= 0 && size_t(written) < size) {
        int whole = length_frames / frames_per_second;
        std::snprintf(text + written, size - size_t(written), " / %d:%02d", whole / 60, whole % 60);
    }
}
