// Rendering into sound files (--output): instead of the sound device, the frames
// go through libsndfile into a WAV, FLAC or Ogg Vorbis file at 44100 Hz, as fast
// as the machine can make them. A name that holds %n gives every track a file of
// its own; %f and %t put the tune's file name and the track's name into it; %v
// makes a file of each voice, the voice alone in its stereo place, with the
// voice's name (a, b, c or beeper) in its name. The files are the set of names
// the pattern gives: with %n a set for each track, without it one for the run. A
// file appears under its name only once it is finished; a WAV file too long for
// the 32-bit lengths of its header becomes an RF64 file. FLAC and Ogg files
// carry the track's name, number and the tune's texts as tags; WAV files carry
// none.
//
// The audio output (dsp.cpp) opens this sink with the settings of the run's
// files and hands it the frames; the controller starts each track's files and
// gives them up when a render fails or is stopped. Nothing here reads the
// options or the controller's state.
#pragma once
#include <cstdint>
#include <string>

#include "tune.h"

enum outfile_format : int { OUTFILE_NONE, OUTFILE_WAV, OUTFILE_FLAC, OUTFILE_OGG };

// The format a name's extension asks for (.wav, .flac, .ogg, in any case), or
// OUTFILE_NONE.
int outfile_format_of(const char *name);
// The name a pattern gives the current track: %n its number (two digits at
// least), %f the tune's file name without its last extension, %t the track's
// name, %v the voice's name when one is given (else %v stays as it is), %% a
// percent sign. The texts go in as UTF-8 (read as valid UTF-8, else
// as Latin-1), with '/' and every control character as '_', and are cut where
// needed, between characters, so that each component of the name holds at
// most NAME_MAX (255) bytes.
std::string outfile_expand(const char *pattern, int track_number, const char *tune_path, const char *track_name,
                           const char *voice = nullptr);
// Whether a pattern holds %field (a %% is a percent sign, never the start of one).
bool outfile_pattern_holds(const char *pattern, char field);
// Before anything is rendered: the first name that two tracks of the run would
// both be written to (the later would overwrite the earlier), or empty when
// every track has a name of its own; with %v every voice's name counts. The
// tracks are those of the path_count tune files at paths, or with one_track
// (-t) a single one. Only a pattern with %n makes names that can meet, and
// only without one_track. Each file is loaded for its track names and freed
// again (the image is left empty). A file that can't be read gives no names:
// the run reports it when it gets there.
std::string outfile_shared_name(const char *pattern, char *const *paths, int path_count, bool one_track);
// Loads libsndfile, which nothing but the writing of sound files needs; null
// once it is there, else the reason it could not be loaded.
const char *outfile_load();
// What every file of the run is written with.
struct outfile_settings {
    const char *pattern;  // the --output name, with its % fields
    int sample_rate;      // in Hz
    int channels;         // 2 in stereo, 1 in mono; the frames interleave them
    bool sixteen_bit;     // 16-bit samples, else 8-bit ones (-e)
};
// The sink opens (no file is made yet: the first track start makes it); the
// settings hold until the next open.
void outfile_open(const outfile_settings &settings);
// A track starts, the track_number-th (from 1) of the tune file at tune_path:
// opens the file (with %v the voices' files) at the first track, and with %n
// in the name finishes the file before and opens the track's own; a new FLAC
// or Ogg file takes the track's tags and the loaded tune's texts. False when
// the file before cannot be finished or the new one cannot be created (its
// folder takes no new file, or the name is a folder's or that of a file this
// user may not write).
bool outfile_track_start(const tune_track &track, int track_number, const char *tune_path);
// Appends count values of one or more whole frames (native signed 16-bit,
// interleaved left and right in stereo); false on a write error.
bool outfile_write(const int16_t *data, int count);
// The same into the file of one voice (0 to 3: A, B, C, the beeper) with %v.
bool outfile_write_voice(int voice, const int16_t *data, int count);
// Finishes the open file, or the open files of the voices, so that each header
// is complete, and puts them in place under their names once every one is
// complete; false when that fails.
bool outfile_close();
// Whether the file being written, or the one that has just failed, goes
// straight into its target (a device or a pipe, which nothing removes) rather
// than under a temporary name.
bool outfile_in_place();
// After any of the failures above, or when the render is stopped: gives the
// files up without finishing them, removes what was written of them (never a
// file this program did not make) and returns a name, for the one line that
// ends the program: the file that failed, else the first one not finished.
const char *outfile_abandon();
// The name of the file being written, or null when none is open.
const char *outfile_name();
