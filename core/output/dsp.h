// Audio output: the one door the frame renderer and the controller use,
// whichever of the three sinks dsp_open chose: the OSS device /dev/dsp (the
// ALSA default device when there is no /dev/dsp), standard output with -s, or
// sound files with --output (outfile.h). Writes block; that paces the program.
// With -s and --output nothing paces it but its own writes: there the finished
// frames are gathered and written together, up to 64 KiB at a time.
#pragma once
#include <cstdint>

#include "dsp_format.h"

extern int dsp_fd;

int dsp_open(int *rate, int *is_stereo);
void dsp_close();
// Hands count values to the output and returns 1 once every one is out, or 0
// when the output has failed under them (device gone, pipe closed, disk full,
// a write that never takes a byte); the audio layer never ends the program.
int dsp_write(const int16_t *data, int count);
// With %v in the --output name: hands one voice's frame (0 to 3: A, B, C, the
// beeper) to that voice's file, which libsndfile buffers itself; 0 when the
// file fails under it, which counts as a failed write.
int dsp_write_voice(int voice, const int16_t *data, int count);
// Writes the frames gathered so far (with -s and --output), so that a sound file
// about to be finished, or a run about to end, holds every frame finished before.
// Returns 1 once they are out, 0 when the output failed under them, which then
// counts as a failed write. dsp_close does it first of all.
int dsp_flush();
// Whether a write has failed since the last open (the frame renderer does not
// pass dsp_write's answer on, so the controller asks here after each frame),
// or the close that finishes a sound file.
bool dsp_write_failed();
// Whether the output can take a frame without waiting, after a wait of up to
// ms milliseconds for the room: an ALSA device can be full for seconds while
// its sound server takes nothing (a stream just opened on an idle server
// waits out the server's idle block), and the player keeps reading its keys
// meanwhile. Every other output answers 1 at once: there the write waits.
// A device that dsp_hold paused goes on first.
int dsp_wait_room(int ms);
// The player has paused: an ALSA device that can pause keeps the sound it
// holds rather than playing it out and running dry, and goes on with it at the
// next write or at the close. Any other output plays on as it is.
void dsp_hold();
// Closes the output if it is open and forgets everything the last open settled.
void dsp_reset();
