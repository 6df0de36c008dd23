// The AY-3-8912 sound chip: three tone channels, noise and envelope, fed by a
// T-state stamped log of register writes and rendered one output sample at a time.
//
// Known limits, where this chip departs from the real one or from exactness:
// - Time is sampled: the chip advances by psg_clock_step, a whole number of
//   1/65536 chip clocks per output sample, rounded down (at 44100 Hz the chip
//   runs 2 parts in 10 million slow), and a write takes effect from the start
//   of the sample in whose time its T-state falls, not between samples.
// - A frame keeps at most psg_log_size (8000) writes of its own; the chip
//   never hears any further write in that frame.
// - sample_index has 16 bits: a write past sample 65535 of its frame is
//   applied at 65535. Only a frame of more than 65535 samples reaches it,
//   above about 3.27 MHz at 50 frames a second.
// - psg_clock_step has 32 bits: rates below about 27 Hz (15 Hz on the CPC's
//   clock) make it wrap. Steps below 2 chip clocks a sample, above 58 GHz,
//   go through the plain sample step.
// - The output is the chip's level table (psg_amplitude) per channel, with no
//   model of its output stage: no filtering, no interaction between the
//   channels' outputs, and R14 (the I/O port) makes no sound.
// - The block renderer's closed forms hold under premises stated at their use
//   (proof.h), which the sanitizer build checks.
#pragma once
#include <array>
#include <cstdint>

#include "proof.h"

struct psg_log_entry {
    uint64_t tstates;       // T-state of the write within its frame
    uint16_t sample_index;  // output sample at which it takes effect
    uint8_t reg;            // 0..14
    uint8_t value;
};

// A frame logs at most psg_log_size writes of its own; the log has room for as
// many again carried over from the previous frame (writes stamped at or after
// its end, applied at the first sample of the next frame).
constexpr int psg_log_size = 8000;
constexpr int psg_log_capacity = 2 * psg_log_size;
extern psg_log_entry psg_log[psg_log_capacity];
extern int psg_log_count;    // entries in use, carried ones first
extern int psg_log_carried;  // entries at the front carried from the last frame
extern uint8_t psg_registers[16];
extern uint32_t psg_clock_step;  // chip clocks per output sample, 16.16
extern uint32_t psg_clock_hz;    // the chip's clock: 1773400 (Spectrum) or 1000000 (CPC)

// The chip's counters, in one place so that every reset is one assignment.
struct psg_chip_state {
    uint32_t tone_period[3];   // half-period in tone units of 8 chip clocks, at least 1
    uint32_t tone_counter[3];  // tone units towards the next edge
    uint8_t tone_high[3];      // the square wave's level, 1 high
    uint32_t noise_period;     // in ticks of 16 chip clocks
    uint32_t noise_counter;
    uint32_t noise_shift;      // 17-bit shift register; bit 0 is the noise
    uint32_t envelope_period;  // in ticks
    uint32_t envelope_counter;
    uint32_t envelope_step;    // 0..31, steps since the shape was written (psg_envelope_levels)
    uint32_t envelope_level;   // 0..15, the shape's level at that step
    uint32_t tick_fraction;    // 16.16 chip clocks towards the next tick
    uint32_t tone_fraction;    // 16.16 chip clocks towards the next tone unit
};
extern psg_chip_state psg_chip;

// The chip's time in 16.16 chip clocks: a tick of 16 clocks drives the noise
// and the envelope, a tone unit of 8 clocks the tone counters.
constexpr uint32_t psg_tick_length = 0x100000;
constexpr int psg_tone_unit_shift = 19;
constexpr uint32_t psg_tone_fraction_mask = 0x7FFFF;

extern const int psg_amplitude[16];

void psg_log_write(int reg, int value, uint64_t stamp);
// A track starts on the Spectrum's AY clock, or its first CPC port switches
// the chip to the CPC's: the log is emptied and, while the output is open, a
// zero write to every register is queued for the next frame's first sample;
// the waves start low, the fade and the beeper level of the frame renderer
// are reset, and the clock is set.
void psg_reset_spectrum();
void psg_reset_cpc();
// Called by sound_open: the chip state that every opening of the output resets.
void psg_output_opened();
// Called by sound_close: the log takes no more writes.
void psg_output_closed();
// Restores the whole chip to its state at program start (for tests).
void psg_reset();
void psg_index_log();
// Applies the writes due at sample l, advances the chip one sample and gives the
// values of channels A, B and C. This is the chip's defining sample step.
void psg_render_sample(int l, int out[3]);
// Renders samples first .. first + count - 1 into the three channel arrays,
// every sample the same as psg_render_sample gives, only faster (psg_render.cpp).
void psg_render_samples(int first, int count, int16_t *a, int16_t *b, int16_t *c);
// Ends a frame's rendering: drops what was applied and carries the writes that
// no sample of the frame reached to the front of the log, due at sample 0.
void psg_end_frame();

// x / d for a divisor d of 2 or more, by a multiplication with m = ceil(2^64 / d):
// m = 2^64 / d + e with 0 <= e < 1, so x m / 2^64 = x / d + x e / 2^64, and while
// x d < 2^64 the excess x e / 2^64 stays below 1/d, too little to carry the
// quotient past the next whole number (the fraction of x / d is at most 1 - 1/d).
// For the T-states of a frame turned into samples, here and by the beeper.
struct psg_divider {
    uint64_t m;
    uint64_t x_limit;  // x up to this value divides exactly
};

inline psg_divider psg_divider_for(uint64_t d) { return {UINT64_MAX / d + 1, UINT64_MAX / d}; }

inline uint64_t psg_divide(uint64_t x, const psg_divider &by) {
    PROOF_REQUIRES(x <= by.x_limit);
    return uint64_t((static_cast<unsigned __int128>(x) * by.m) >> 64);
}

// p = t k / d for t up to a limit, as one multiplication and a shift:
// p = (t m) >> s with m = floor(k 2^s / d) + 1 = k 2^s / d + e, 0 < e <= 1.
// Then t m / 2^s = t k / d + t e / 2^s. Write t k / d = p + j / d with
// 0 <= j <= d - 1: the sum is at least p, and below p + 1 - 1/d + t / 2^s, so
// below p + 1 while t d < 2^s. With s the bit width of d times the largest t
// asked for (`most`), every t up to it qualifies; the limit also keeps t m
// within 64 bits. When d most reaches 2^63 or m 2^64, the limit is 0: only
// t = 0, which any m and s map to 0. For a write's sample and a beeper edge's
// place.
struct psg_scale {
    uint64_t m = 0;
    int s = 0;
    uint64_t limit = 0;
};

psg_scale psg_scale_for(uint64_t k, uint64_t d, uint64_t most);

inline uint64_t psg_scale_apply(uint64_t t, const psg_scale &c) {
    PROOF_REQUIRES(t <= c.limit);
    return (t * c.m) >> c.s;
}

// n steps of psg_envelope_advance at once, in closed form (psg.cpp).
void psg_envelope_advance_by(uint32_t n);
// Steps of the envelope that the block renderer counted while nobody heard
// it and has not taken yet; taken (settled) before anything reads the
// envelope: a channel taking it, the sample step, the end of
// psg_render_samples. A write of the shape restarts the envelope and drops
// them. 0 outside psg_render_samples.
extern uint32_t psg_envelope_pending;
inline void psg_envelope_settle() {
    if (psg_envelope_pending) {
        psg_envelope_advance_by(psg_envelope_pending);
        psg_envelope_pending = 0;
    }
}

// The envelope's sixteen shapes (R13; bits 3 continue, 2 attack, 1 alternate,
// 0 hold) as the level at each step since the shape was written. Steps 0..15
// are the first cycle, a ramp down from 15 or, with attack, up from 0; steps
// 16..31 the second. Without continue (0 to 7) the level falls to 0 and stays
// there. With continue and hold it stays at the first cycle's end, or with
// alternate too at the other end. With continue alone it ramps on, the same
// way again, or back with alternate. A shape that repeats (8, 10, 12, 14) goes
// on from step 0 after step 31, so its levels repeat every 32 steps (the
// ramps 8 and 12 every 16); every other shape holds one level from step 16 on
// and goes on from 16 after 31. So from step 16 on, any shape's step and
// level come back every 32 steps, on which the block renderer's bound of the
// envelope's catch-up rests.
constexpr auto psg_envelope_levels = [] {
    std::array<std::array<uint8_t, 32>, 16> levels{};
    for (int shape = 0; shape < 16; shape++) {
        const bool proceed = shape & 8, attack = shape & 4, alternate = shape & 2, hold = shape & 1;
        for (int step = 0; step < 16; step++) levels[shape][step] = uint8_t(attack ? step : 15 - step);
        for (int step = 16; step < 32; step++) {
            const int ramp = (attack != alternate) ? step - 16 : 31 - step;  // the second cycle's ramp
            const int held = (attack != alternate) ? 15 : 0;                 // the level a hold keeps
            levels[shape][step] = uint8_t(!proceed ? 0 : hold ? held : ramp);
        }
    }
    return levels;
}();

constexpr bool psg_envelope_repeats(int shape) { return (shape & 9) == 8; }

// The step that `steps` steps since the shape was written come to.
constexpr uint32_t psg_envelope_fold(uint64_t steps, int shape) {
    if (steps < 32) return uint32_t(steps);
    return psg_envelope_repeats(shape) ? uint32_t(steps % 32) : uint32_t(16 + (steps - 16) % 16);
}

// The chip's parts that the block renderer steps itself.
// Applies the writes due at sample l; gives the sample of the next write waiting.
int psg_apply_due_writes(int l);
// The sample step after the writes: advances the chip one sample.
void psg_sample_step(int out[3]);
// One step of the envelope, by the shape in R13.
inline void psg_envelope_advance() {
    const int shape = psg_registers[13] & 15;
    uint32_t step = psg_chip.envelope_step + 1;
    if (step == 32) step = psg_envelope_repeats(shape) ? 0 : 16;
    psg_chip.envelope_step = step;
    psg_chip.envelope_level = psg_envelope_levels[shape][step];
}
