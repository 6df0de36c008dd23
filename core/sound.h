// Frame rendering: the sound output as a whole. One frame of 1/50 s of signed
// 16-bit samples (interleaved left, right in stereo) built from the beeper and the
// three AY channels, placed in stereo, faded, tested for silence and written.
#pragma once
#include <cstdint>

extern int sample_rate;      // asked 44100, then what the device grants
extern int frame_samples;    // sample_rate / 50
extern int sound_active;     // 1 while the output is open
extern int ay_stereo;
extern int beeper_level;     // +10240, -10240 or 0
extern int fade_active;
extern int fade_total;       // samples
extern int fade_remaining;   // samples
extern int last_frame_value; // last value of the previous frame before the fade
extern int stereo_delay;     // samples between the two copies of a placed channel
extern int16_t *frame_buffer;

int sound_open();
void sound_close();
void beeper_set_level(int bit);
int sound_render_frame(int write_it);
void sound_start_fade(int seconds);
// The same over a number of whole frames (a fade length stored in the tune).
void sound_start_fade_frames(int frames);
// What a new tune resets here (called by the AY resets): the fade stops and the
// beeper's level returns to 0.
void sound_reset_tune();
// Closes the output and restores every setting and state of this module to its
// value at program start (for tests).
void sound_reset();
