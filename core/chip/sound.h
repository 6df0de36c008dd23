// Frame rendering: the sound output as a whole. One frame of 1/50 s of signed
// 16-bit samples (interleaved left, right in stereo) built from the beeper and the
// three AY channels, placed in stereo, faded, tested for silence and handed to
// the audio output (dsp.h), whichever sink it has open.
//
// A mixed value, one side of one sample, is what mix_range (sound.cpp), the
// plain mix, makes of it: the beeper's value there plus the three AY channels
// as that side hears them, each placed by its delay, summed in 16 bits; and
// while a fade runs, that sum v scaled to v (remaining >> 4) / (fade_total >> 4),
// truncated towards zero, remaining being fade_remaining after the sample's
// step down. This is the mix's definition; the SSE2 mix gives every value, and
// the silence test every verdict, the same, eight values at a time.
#pragma once
#include <cstdint>

#include "cpu.h"

// The beeper's two levels are +beeper_high and -beeper_high.
constexpr int beeper_high = 10240;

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

// The four voices as bits of a mask: the AY's channels A, B and C and the beeper.
constexpr unsigned voice_a = 1, voice_b = 2, voice_c = 4, voice_beeper = 8;
constexpr unsigned voice_all = 15;
constexpr int voice_count = 4;
// The voices taken out of the frame before their stereo placement and the fade,
// from the next frame's first sample on. Their emulation runs on, so that one
// brought back is in step; the silence test that ends a track hears every
// voice, so muting never moves a track's end. Kept across tracks and files.
extern unsigned sound_muted_voices;
// The beeper's edges in the last frame rendered, for its meter.
extern int sound_beeper_edges;

// The beeper's edges of the frame not yet written into it: the T-state of
// each, in the order the Z80 made them. An edge is a change of level, so the
// levels alternate between the two and the last one is beeper_level. The room
// is beeper_batch_size while the output is open and 0 while it is closed: one
// comparison sends a full batch and a closed output alike to
// beeper_batch_full, which writes the batch into the frame first, or ignores
// the edge while closed.
constexpr int beeper_batch_size = 4096;  // a frame of edges 18 T-states apart (OUT (n),A; XOR n)
extern uint64_t beeper_batch[beeper_batch_size];
extern int beeper_batch_count;
extern int beeper_batch_room;
void beeper_batch_full(int level);

int sound_open();
void sound_close();

// Bit 4 of a write to port 0xFE at T-state stamp: set for the low level, clear
// for the high one. A beeper engine makes thousands of these a frame: one that
// repeats the level costs a comparison, an edge an entry in the batch. The
// ports pass the OUT's stamp, which the Z80 gives them instead of storing its
// clock in tstates; a full batch takes the edge at tstates, set to the stamp.
inline void beeper_set_level_at(int bit, uint64_t stamp) {
    const int level = bit ? -beeper_high : beeper_high;
    if (level == beeper_level) return;
    if (beeper_batch_count < beeper_batch_room) {
        beeper_batch[beeper_batch_count++] = stamp;
        beeper_level = level;
    } else {
        tstates = stamp;
        beeper_batch_full(level);
    }
}

// The same at the current tstates.
inline void beeper_set_level(int bit) { beeper_set_level_at(bit, tstates); }

int sound_render_frame(int write_it);
void sound_start_fade(int seconds);
// The same over a number of whole frames (a fade length stored in the tune).
void sound_start_fade_frames(int frames);
// A track starts: what the stereo delay lines and the beeper's pseudo-stereo
// echo still hold of the track before is cleared, as at an open, so that the
// new track's first samples carry nothing of the old one.
void sound_start_track();
// What a new tune resets here (called by the AY resets): the fade stops and the
// beeper's level returns to 0.
void sound_reset_tune();
// Closes the output and restores every setting and state of this module to its
// value at program start (for tests).
void sound_reset();
