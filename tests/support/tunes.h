// Small tunes assembled from Z80 source for the playback tests, each with a
// behaviour that can be worked out by hand.
#pragma once
#include <string>
#include <vector>

#include "aybuild.h"

// A Spectrum track whose INIT starts a square wave on channel A (period 0x100,
// volume 15, everything else off) and whose interrupt routine, called once per
// frame from the second frame on, sets the volume to 0 on its sound_frames-th
// call: frames 1 to sound_frames sound whole, frame sound_frames + 1 sounds for
// its first few samples, and every frame after it is silent. sound_frames 0
// never falls silent; at most 255.
ay_track tone_track(const std::string &name, int sound_frames);

// A Spectrum track whose four voices each hold one note, so that each can be
// told apart by its frequency: INIT starts channels A, B and C at full volume
// with tone periods 0x100, 0xA0 and 0x60 (1773400 / (16 period) = 432.96 Hz,
// 692.73 Hz and 1154.69 Hz) and noise off; the interrupt routine, called once
// per frame from the second frame on, flips the beeper on each call, a square
// wave of 25 Hz, until its sound_frames-th call (2 to 255), which silences the
// three channels and leaves the beeper where it is: like tone_track, the track
// lasts sound_frames + 201 frames.
ay_track voices_track(const std::string &name, int sound_frames);
constexpr double voices_track_hz[4] = {1773400.0 / (16 * 0x100), 1773400.0 / (16 * 0xA0), 1773400.0 / (16 * 0x60),
                                       25.0};

// A file of the given tracks with its texts.
std::vector<unsigned char> tone_file(const std::string &author, const std::string &misc,
                                     const std::vector<ay_track> &tracks);

// The same file written to path; gives the path.
std::string write_tone_file(const std::string &path, const std::string &author, const std::string &misc,
                            const std::vector<ay_track> &tracks);

// Texts as archive tunes hold them that a terminal must neither act on nor
// mis-show, each with what a terminal shows for it in the UTF-8 locale and in
// the C locale (worked out by hand: valid UTF-8 is read as UTF-8, anything
// else as Latin-1; TAB, CR and LF become blanks, the other control characters
// and whatever the locale cannot show one '?' each).
struct terminal_text {
    std::string stored, utf8, c;
};
const terminal_text &text_with_line_breaks();   // a real misc text with CR LF
const terminal_text &text_with_tab();
const terminal_text &text_in_latin1();
const terminal_text &text_with_wide_characters();   // valid UTF-8, two cells each
const terminal_text &text_with_escapes();   // clears the screen, sets the title
const terminal_text &text_of_255_bytes();   // 85 wide characters
