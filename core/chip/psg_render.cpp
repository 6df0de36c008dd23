// The AY chip's block renderer: the same samples as the chip's sample step
// (psg_render_sample), a block at a time.
//
// Between two writes the registers hold still, and every quantity of the sample
// step is a closed function of the time elapsed: after l samples of a block,
// (tick_fraction + l x step) >> 20 ticks and (tone_fraction + l x step) >> 19
// tone units have passed. So a block of samples is rendered component by
// component: the envelope's amplitude and the noise gate for every sample from
// the ticks before it, then each tone channel: a slow one in constant
// stretches between its edges, with only the edge samples computed one at a
// time; one with edges in most samples from its count of edges before each
// sample, eight samples at a time. The units before each sample are stored
// only for those short tones, and the noise gate only while a channel hears
// it; without them a block runs as long as the 32-bit fractions allow. What
// nobody hears costs little: the steps of an envelope no channel takes wait
// (psg_envelope_pending) and are taken at once (psg_envelope_advance_by); a
// channel on a fixed volume of 0 hears no noise; the shifts of the noise
// unheard wait too (noise_pending), and are made at once, by a table of their
// count when that repeats from one call to the next. Clock steps below 2,
// which no rate gives, go through psg_sample_step itself. Every sample comes
// out exactly as psg_sample_step gives it.
//
// A map of the renderer. psg_render_samples splits a frame at its writes into
// runs in which the registers hold still; render_run cuts each run into blocks
// (render_block) or single samples, and a block is made component by
// component. Every case below gives exactly what psg_sample_step (psg.cpp),
// the chip's defining step, gives sample for sample; tests/psg_fast_test.cpp
// checks each against it, state and samples, with guard samples past the
// arrays and rates up to 192 kHz on both clocks.
//
// - the envelope heard: envelope_block, in runs of one level of its shape's
//   row of psg_envelope_levels; unheard, its steps wait in
//   psg_envelope_pending for psg_envelope_advance_by, in closed form;
// - the noise heard: noise_gate_by_flips, in runs between its flips, when it
//   shifts less often than every fourth sample, else noise_block bit by bit
//   (noise_bits); unheard, its shifts wait in noise_pending and are made at
//   once by noise_steps_unheard (a jump table for a count that repeats);
// - a channel on one side for the whole block (tone off, a tone with two
//   edges in every sample, or a fixed volume of 0): tone_kind::one_side, by
//   fill_side, its counter moved on by one division;
// - a slow tone, edges samples apart: tone_block's tone_kind::slow_tone,
//   constant stretches by side_stride and fill_side, each edge sample on its
//   own with edge_correction;
// - a short tone, edges in most samples: short_tone_block, from the units
//   before each sample (fill_units_before), eight samples at a time by
//   short_tone_vectors, the rest one by one;
// - a run of fewer than 8 samples between writes: render_one;
// - an envelope period written below its counter: psg_sample_step itself,
//   with the steps bounded by bound_envelope_catch_up;
// - a clock step below 2: render_run_by_sample_step.
#include "psg.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int block_max = 2048;       // a block that needs noise_gate or units_before
constexpr int long_block_max = 4096;  // one that needs neither
constexpr int fill_stride = 8;  // runs of a value are stored this many at a time
constexpr int short_run = 8;    // fewer samples than this go one at a time (render_one)

// A block of several samples holds fewer than 2000 ticks, so that the noise
// counter (below 32) plus the ticks before any of its samples stays below
// 2^11. A block of one sample, at the lowest rates, may hold up to 2^12.
constexpr uint32_t block_ticks_max = 2000;
constexpr uint32_t sample_ticks_max = 1 << 12;
uint32_t units_before[block_max + 8];  // tone units of the block before sample l, 0..count
int16_t envelope_amplitude[long_block_max + 2 * fill_stride];
int16_t noise_gate[block_max + 2 * fill_stride];  // -1 passes the channel, 0 silences it
int16_t noise_bits[sample_ticks_max + 96];    // the noise output shift by shift, -1 or 0

// x / d, for x below 2^11 and d from 2 to 31, as the high half of x times
// ceil(2^16 / d), which fits in 16 bits: the product exceeds x / d by less than
// x / 2^16, below 1/d since x d < 2^16, while the fraction of x / d is at most
// 1 - 1/d.
uint16_t noise_reciprocal(uint32_t d) {
    PROOF_REQUIRES(d >= 2 && d <= 31);
    return uint16_t(((uint32_t(1) << 16) + d - 1) / d);
}
uint16_t noise_divide(uint16_t x, uint16_t reciprocal) {
    PROOF_REQUIRES(x < (1u << 11));
    return uint16_t((uint32_t(x) * reciprocal) >> 16);
}

uint32_t noise_step(uint32_t s) { return (s >> 1) | (((s ^ (s >> 2)) & 1) << 16); }

// Fifteen shifts at once: the bits shifted in are bits 0..14 of s ^ (s >> 2).
// Many shifts go thirty at a time through a window of 34 bits of the output:
// b[n + 17] = b[n] ^ b[n + 2] twice over gives b[n + 34] = b[n] ^ b[n + 4],
// so thirty bits follow from the 34 before them.
uint32_t noise_steps(uint32_t s, uint32_t n) {
    auto fifteen = [](uint32_t r) { return (r >> 15) | (((r ^ (r >> 2)) & 0x7FFF) << 2); };
    if (n >= 64) {
        const uint32_t next = noise_step(noise_step(fifteen(s)));  // bits 17..33 of the output
        uint64_t window = s | uint64_t(next) << 17;
        for (; n >= 30; n -= 30) window = (window >> 30) | (((window ^ (window >> 4)) & 0x3FFFFFFF) << 4);
        s = uint32_t(window & 0x1FFFF);
    }
    for (; n >= 15; n -= 15) s = fifteen(s);
    for (; n > 0; n--) s = noise_step(s);
    return s;
}

// The register n shifts on, as a table of what each of its bits becomes. A
// shift is linear over the bits (bit 16 gets bit 0 ^ bit 2), so n shifts of
// a register are the XOR of n shifts of each of its set bits alone: the
// columns c_i = M^n e_i of the n-th power of the shift M. A bit from 3 up
// only moves down (M e_i = e_(i-1)), so c_(i-1) = M c_i from c_16 down to
// c_2; bit 2 also feeds bit 16 (M e_2 = e_1 + e_16) and bit 1 moves down
// alone (M e_1 = e_0), so c_1 = M c_2 + c_16 and c_0 = M c_1. One jump of n
// shifts and sixteen single ones make the table, padded with columns of 0
// to whole vectors of four.
struct noise_jump {
    uint32_t n = 0;
    uint32_t column[20] = {};
};

void noise_jump_for(noise_jump &jump, uint32_t n) {
    jump.n = n;
    jump.column[16] = noise_steps(uint32_t(1) << 16, n);
    for (int i = 15; i >= 2; i--) jump.column[i] = noise_step(jump.column[i + 1]);
    jump.column[1] = noise_step(jump.column[2]) ^ jump.column[16];
    jump.column[0] = noise_step(jump.column[1]);
}

uint32_t noise_jump_apply(const noise_jump &jump, uint32_t s) {
#if defined(__SSE2__)
    // Four columns at a time, each lane keeping its column where its bit of s
    // is set; the four lanes' sums then folded into one.
    const __m128i bits = _mm_set1_epi32(int(s));
    __m128i bit = _mm_setr_epi32(1, 2, 4, 8), r = _mm_setzero_si128();
    for (int i = 0; i < 20; i += 4, bit = _mm_slli_epi32(bit, 4)) {
        const __m128i set = _mm_cmpeq_epi32(_mm_and_si128(bits, bit), bit);
        r = _mm_xor_si128(r, _mm_and_si128(set, _mm_loadu_si128(reinterpret_cast<const __m128i *>(jump.column + i))));
    }
    r = _mm_xor_si128(r, _mm_shuffle_epi32(r, 0x4E));
    r = _mm_xor_si128(r, _mm_shuffle_epi32(r, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(r));
#else
    uint32_t r = 0;
    for (int i = 0; i < 17; i++) r ^= jump.column[i] & (0u - ((s >> i) & 1));
    return r;
#endif
}

// The noise moved on by n shifts while nobody hears it: the same count of
// shifts time after time (a frame of a chip left unwritten, or one that never
// hears its noise at period 0: a shift every sample) goes through the table
// of that count, made the second time a count comes in a row; other counts
// shift as noise_steps does.
uint32_t noise_steps_unheard(uint32_t s, uint32_t n) {
    static noise_jump jump;
    static uint32_t last_n = 0;
    if (n == jump.n && n != 0) return noise_jump_apply(jump, s);
    if (n == last_n && n >= 64) noise_jump_for(jump, n);
    last_n = n;
    return noise_steps(s, n);
}

// The shifts of the noise register that the blocks counted while nobody heard
// it and has not made yet: shifts are all the same step, so they may wait and
// be made at once, before anything reads the register (a block or a sample
// hearing the noise, the sample step, the end of psg_render_samples). 0
// outside psg_render_samples. Made early, long before the count could wrap.
uint32_t noise_pending = 0;
constexpr uint32_t noise_pending_most = uint32_t(1) << 30;

void noise_settle() {
    if (noise_pending) {
        psg_chip.noise_shift = noise_steps_unheard(psg_chip.noise_shift, noise_pending);
        noise_pending = 0;
    }
}

void noise_shifts_unheard(uint32_t shifts) {
    noise_pending += shifts;
    if (noise_pending >= noise_pending_most) noise_settle();
}

// A shape that does not repeat holds its level from step 16 on.
bool envelope_held() { return psg_chip.envelope_step >= 16 && !psg_envelope_repeats(psg_registers[13] & 15); }

// Stores a value in samples from..to-1 of a block array, fill_stride at a
// time: the samples past `to`, up to the stride's end, are stored again later.
void fill_run(int16_t *out, int from, int to, int16_t value) {
#if defined(__SSE2__)
    static_assert(fill_stride == 8, "a stride is one vector of eight samples");
    const __m128i v = _mm_set1_epi16(value);
    for (int i = from; i < to; i += fill_stride) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
#else
    for (int i = from; i < to; i += fill_stride)
        for (int j = 0; j < fill_stride; j++) out[i + j] = value;
#endif
}

// A run of a value within a block array, from..to-1 with from below the
// block's count: two strides at once, then further ones while to is not
// passed. The samples past to, up to two strides beyond from, are stored again
// by the next run, which begins at to; the array has room for them.
void fill_run_ahead(int16_t *out, int from, int to, int16_t value) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi16(value);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + from), v);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + from + fill_stride), v);
    for (int i = from + 2 * fill_stride; i < to; i += fill_stride) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
#else
    for (int i = from; i < to; i++) out[i] = value;
#endif
}

// Moves the envelope through the block's ticks; fills envelope_amplitude when a
// channel listens to it. A step falls every period ticks (every tick with
// period 0), the first when the counter reaches the period; a sample shows the
// level after the steps of the ticks before it. The first sample after the
// step at tick t of the block is the first l with fraction + l x step at
// least t x 2^20, that is (t x 2^20 - fraction - 1) / step + 1. Only a step
// within the block's ticks (below 2^12) has one, so the dividend is below
// 2^32, the clock step too, and psg_divide takes the quotient exactly. The
// step since the shape was written stays in a local, stepped as
// psg_envelope_advance steps it, and gives each run its level by the table.
void envelope_block(int count, uint32_t ticks, bool wanted, const psg_divider &per_step, uint32_t fraction) {
    const uint32_t period = psg_chip.envelope_period, start = psg_chip.envelope_counter;  // start < period here
    const uint32_t steps = period ? (start + ticks) / period : ticks;
    psg_chip.envelope_counter = period ? (start + ticks) % period : start + ticks;
    if (!wanted) {  // the steps wait with those already waiting
        psg_envelope_pending += steps;
        return;
    }
    psg_envelope_settle();
    if (envelope_held()) {
        // Once the shape holds, the level stays.
        psg_envelope_advance_by(steps);
        fill_run(envelope_amplitude, 0, count, int16_t(psg_amplitude[psg_chip.envelope_level]));
        return;
    }
    // Not held: the level of every step by the shape's row of the table, up
    // to the end of the block or to step 16 of a shape that then holds.
    const int shape = psg_registers[13] & 15;
    const bool repeats = psg_envelope_repeats(shape);
    const uint8_t *const levels = psg_envelope_levels[shape].data();
    uint32_t step = psg_chip.envelope_step;
    int l = 0;
    uint32_t n = 0;
    if (steps) {
        const uint32_t len = period ? period : 1, first = period ? period - start : 1;  // first: tick of step 0
        uint64_t x = (uint64_t(first) << 20) - fraction - 1;
        for (; n < steps; n++, x += uint64_t(len) << 20) {
            const uint32_t end = uint32_t(psg_divide(x, per_step)) + 1;  // the first sample after step n
            if (end >= uint32_t(count)) break;
            fill_run_ahead(envelope_amplitude, l, int(end), int16_t(psg_amplitude[levels[step]]));
            l = int(end);
            if (++step == 32) step = repeats ? 0 : 16;
            if (step == 16 && !repeats) {  // held from this step on: the level stays
                n++;
                break;
            }
        }
    }
    fill_run(envelope_amplitude, l, count, int16_t(psg_amplitude[levels[step]]));
    psg_chip.envelope_step = step;
    psg_chip.envelope_level = levels[step];
    psg_envelope_advance_by(steps - n);  // the steps in the last sample, or those after the hold
}

// The register's 17 bits as noise_bits[0..16], -1 for a 1; and back.
void unpack_noise_bits(uint32_t shift) {
#if defined(__SSE2__)
    const __m128i bit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i low = _mm_set1_epi16(int16_t(shift & 0xFF)), high = _mm_set1_epi16(int16_t((shift >> 8) & 0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(noise_bits), _mm_cmpeq_epi16(_mm_and_si128(low, bit), bit));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(noise_bits + 8), _mm_cmpeq_epi16(_mm_and_si128(high, bit), bit));
    noise_bits[16] = int16_t(-int((shift >> 16) & 1));
#else
    for (int i = 0; i < 17; i++) noise_bits[i] = int16_t(-int((shift >> i) & 1));
#endif
}

uint32_t pack_noise_bits(const int16_t *bits) {
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits + 8));
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(low, high))) | uint32_t(bits[16] & 1) << 16;
#else
    uint32_t shift = 0;
    for (int i = 0; i < 17; i++) shift |= uint32_t(bits[i] & 1) << i;
    return shift;
#endif
}

// The noise gate of a block in which the register shifts less often than
// every fourth sample, from the shifts at which its output flips; the register
// moves on by its shifts. With C = counter x 2^20 + fraction and P = period x
// 2^20, sample l has made (C + l x step) / P shifts, so shift n (1 to shifts)
// first shows in sample (n P - C - 1) / step + 1: n P > C as the counter is
// below the period, and n P - C - 1 < ticks x 2^20 < 2^32, so psg_divide
// takes the quotient exactly. The output b[0..] comes 30 bits at a time from
// a window of 34 (as in noise_steps); the flips are the bits where b[i] and
// b[i + 1] differ.
void noise_gate_by_flips(int count, uint32_t start, uint32_t shifts, uint32_t fraction,
                         const psg_divider &per_step) {
    const uint32_t s = psg_chip.noise_shift;
    psg_chip.noise_shift = noise_steps(s, shifts);
    const uint64_t c = (uint64_t(start) << 20) + fraction, p = uint64_t(psg_chip.noise_period) << 20;
    uint64_t window = s | uint64_t(noise_step(noise_step(noise_steps(s, 15)))) << 17;  // b[0..33]
    int16_t value = int16_t(-int(s & 1));
    int l = 0;
    // Stores the runs up to the first flip past the block's samples.
    [&] {
        for (uint32_t base = 0; base < shifts; base += 30) {
            uint32_t flips = uint32_t(window ^ (window >> 1)) & 0x3FFFFFFF;  // bit i: a flip at shift base + i + 1
            if (shifts - base < 30) flips &= (uint32_t(1) << (shifts - base)) - 1;
            for (; flips; flips &= flips - 1) {
                const uint64_t n = base + uint32_t(std::countr_zero(flips)) + 1;
                const uint64_t first = psg_divide(n * p - c - 1, per_step) + 1;
                if (first >= uint64_t(count)) return;
                fill_run_ahead(noise_gate, l, int(first), value);
                l = int(first);
                value = int16_t(~value);
            }
            window = (window >> 30) | (((window ^ (window >> 4)) & 0x3FFFFFFF) << 4);
        }
    }();
    fill_run(noise_gate, l, count, value);
}

// Moves the noise register through the block; fills noise_gate when a channel
// listens to it. With period 0 the register shifts once every sample, else
// once every period ticks; a sample sees the bit from before its own shifts,
// the ticks before sample l being (fraction + l x step) >> 20, within 32 bits
// in a block.
void noise_block(int count, uint32_t ticks, bool wanted, uint32_t fraction, uint32_t step, const psg_divider &per_step) {
    const uint32_t period = psg_chip.noise_period, start = psg_chip.noise_counter;  // start < period when period > 0
    const uint32_t shifts = period ? (start + ticks) / period : uint32_t(count);
    psg_chip.noise_counter = period ? start + ticks - shifts * period : start + ticks;
    if (!wanted) {
        noise_shifts_unheard(shifts);
        return;
    }
    noise_settle();
    if (period != 0 && 4 * shifts < uint32_t(count)) {  // the bit holds over four samples or more
        noise_gate_by_flips(count, start, shifts, fraction, per_step);
        return;
    }
    // The register's output, shift by shift: b[n + 17] = b[n] ^ b[n + 2].
    unpack_noise_bits(psg_chip.noise_shift);
    // Eight at a time: the newest of the eight reads bits 15 places back.
#if defined(__SSE2__)
    // The bits 17 and 15 back come from the last 24 made, kept in three
    // vectors (older, middle, newest: b[n - 24..n - 17], b[n - 16..n - 9],
    // b[n - 8..n - 1]) rather than read back from the array: a load across
    // two stores just made would wait for both to reach memory.
    __m128i older = _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(noise_bits)), 14);  // b[0] last
    __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i *>(noise_bits + 1));
    __m128i newest = _mm_loadu_si128(reinterpret_cast<const __m128i *>(noise_bits + 9));
    for (uint32_t n = 17; n < shifts + 17; n += 8) {
        const __m128i back17 = _mm_or_si128(_mm_srli_si128(older, 14), _mm_slli_si128(middle, 2));
        const __m128i back15 = _mm_or_si128(_mm_srli_si128(middle, 2), _mm_slli_si128(newest, 14));
        const __m128i made = _mm_xor_si128(back17, back15);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(noise_bits + n), made);
        older = middle;
        middle = newest;
        newest = made;
    }
#else
    for (uint32_t n = 17; n < shifts + 17; n += 8)
        for (int j = 0; j < 8; j++) noise_bits[n + j] = noise_bits[n + j - 17] ^ noise_bits[n + j - 15];
#endif
    psg_chip.noise_shift = pack_noise_bits(noise_bits + shifts);
    if (period == 0) {
        for (int l = 0; l < count; l++) noise_gate[l] = noise_bits[l];
        return;
    }
    // Each sample's bit from its count of shifts.
    const uint16_t first = uint16_t(start);
    const uint16_t reciprocal = period == 1 ? 0 : noise_reciprocal(period);
    int l = 0;
#if defined(__SSE2__)
    // Eight counts at once, each bit then fetched on its own. The ticks are
    // below 2^11 and pack into 16-bit lanes unchanged.
    const __m128i base = _mm_set1_epi16(int16_t(first)), by = _mm_set1_epi16(int16_t(reciprocal));
    const __m128i four = _mm_set1_epi32(int(4 * step)), eight = _mm_set1_epi32(int(8 * step));
    __m128i t = _mm_add_epi32(_mm_set1_epi32(int(fraction)), _mm_setr_epi32(0, int(step), int(2 * step), int(3 * step)));
    for (; l + 8 <= count; l += 8) {
        const __m128i ticks8 = _mm_packs_epi32(_mm_srli_epi32(t, 20), _mm_srli_epi32(_mm_add_epi32(t, four), 20));
        t = _mm_add_epi32(t, eight);
        const __m128i x = _mm_add_epi16(ticks8, base);
        const __m128i q = period == 1 ? x : _mm_mulhi_epu16(x, by);
        __m128i g = _mm_setzero_si128();
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 0)], 0);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 1)], 1);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 2)], 2);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 3)], 3);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 4)], 4);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 5)], 5);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 6)], 6);
        g = _mm_insert_epi16(g, noise_bits[_mm_extract_epi16(q, 7)], 7);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(noise_gate + l), g);
    }
#endif
    for (; l < count; l++) {
        const uint16_t x = uint16_t(first + ((fraction + uint32_t(l) * step) >> 20));
        noise_gate[l] = noise_bits[period == 1 ? x : noise_divide(x, reciprocal)];
    }
}

// What a channel's samples are made of in a block: its amplitude, fixed or
// the envelope's sample by sample, and the noise gate unless its noise is off.
struct channel_source {
    const int16_t *enveloped;  // the envelope's amplitude per sample, or null
    int16_t fixed;             // the amplitude when it is not enveloped
    const int16_t *gate;       // the noise gate per sample, or null
};

#if defined(__SSE2__)
// Loaded at 8 - m: a mask of the lanes from m on.
constexpr int16_t lanes_from[2 * fill_stride] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};

// The stride of samples i..i+7 on one side of the wave: the constant level,
// or the envelope's with its sign by flip (0 high, -1 low), gated or not.
template <bool enveloped, bool gated>
__m128i side_stride(const channel_source &src, int i, __m128i flip, __m128i constant) {
    __m128i v = constant;
    if (enveloped) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.enveloped + i));
        v = _mm_sub_epi16(_mm_xor_si128(v, flip), flip);
    }
    if (gated) v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.gate + i)));
    return v;
}
#endif

// Samples from..to-1 of a channel whose wave stays on one side: high (negate 0)
// or low (negate -1). Stores strides of fill_stride samples from `from` on
// until `to` is passed, as long as a stride ends within the block's `count`
// samples: the samples beyond `to` are stored again later. The few left at the
// block's end go as one stride ending at count, its lanes before them kept.
template <bool enveloped, bool gated>
void fill_side(int16_t *out, int from, int to, int count, const channel_source &src, int16_t negate) {
    const int16_t *level = src.enveloped, *gate = src.gate;
    const int16_t fixed = int16_t((src.fixed ^ negate) - negate);
    const int stop = to < count - (fill_stride - 1) ? to : count - (fill_stride - 1);  // strides start below
    auto value = [&](int l) {
        const int16_t v = enveloped ? int16_t((level[l] ^ negate) - negate) : fixed;
        return gated ? int16_t(v & gate[l]) : v;
    };
    int i = from;
#if defined(__SSE2__)
    static_assert(fill_stride == 8, "a stride is one vector of eight samples");
    const __m128i flip = _mm_set1_epi16(negate), constant = _mm_set1_epi16(fixed);
#pragma GCC unroll 2
    for (; i < stop; i += fill_stride)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), side_stride<enveloped, gated>(src, i, flip, constant));
    if (i < to && count >= fill_stride) {  // i is past count - fill_stride, to at most count
        const int at = count - fill_stride;
        const __m128i v = side_stride<enveloped, gated>(src, at, flip, constant);
        const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lanes_from + fill_stride - (i - at)));
        const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at),
                         _mm_or_si128(_mm_and_si128(fresh, v), _mm_andnot_si128(fresh, kept)));
        return;
    }
#else
    for (; i < stop; i += fill_stride)
        for (int j = 0; j < fill_stride; j++) out[i + j] = value(i + j);
#endif
    for (; i < to; i++) out[i] = value(i);
}

// counter / period for the edges after a sample's first, by a multiplication
// with ceil(2^30 / period). With r = 2^30 / period + e, 0 <= e < 1, the product
// exceeds counter / period by counter e / 2^30, below 1 / period while
// counter x period < 2^30, and the fraction of counter / period is at most
// 1 - 1 / period: the quotient is exact. A period has 12 bits; the counter
// before a sample is below twice the period, and one sample holds at most 2^13
// units (the clock step is below 2^32), so the counter after the first edge is
// below 2^12 + 2^13 < 2^15, and 2^15 x 2^12 < 2^30.
constexpr int quotient_shift = 30;

uint64_t tone_reciprocal(uint32_t period) { return ((uint64_t(1) << quotient_shift) + period - 1) / period; }

uint32_t fast_quotient(uint32_t counter, uint64_t reciprocal) {
    return uint32_t((counter * reciprocal) >> quotient_shift);
}

// What a run of blocks at one clock step shares.
struct run_constants {
    uint32_t step;
    int block;                  // samples in a block
    int long_block;             // samples in a block without noise or short tones
    uint32_t most_units;        // the most tone units one sample can hold
    psg_divider per_step;       // divides by the clock step
    uint32_t fewest_units;      // a sample holds this many tone units or one more
    uint64_t per_units[2];      // ceil(2^41 / units) for those two counts
    uint16_t per_units_16[2];   // ceil(2^(16 + units_shift) / units), where fewest_units is 2 to 127, else 0
    int units_shift;            // 2^units_shift < fewest_units <= 2^(units_shift + 1)
};

// The edge correction x / units, x = 2 x amplitude x (units after the edge),
// by a multiplication with ceil(2^41 / units): exact while x units < 2^41 (as
// for the tone quotient above), and the units after the edge are fewer than
// the sample's, so x < 2^14 units and x units < 2^14 x 2^26, a sample holding
// at most 2^13 units. The product may pass 2^64, so it is taken in 128 bits.
constexpr int edge_shift = 41;

uint64_t edge_reciprocal(uint32_t units) { return units ? ((uint64_t(1) << edge_shift) + units - 1) / units : 0; }

uint32_t edge_correction(uint32_t x, uint32_t units, const run_constants &rc) {
    const uint64_t by = rc.per_units[units - rc.fewest_units];
    return uint32_t((static_cast<unsigned __int128>(x) * by) >> edge_shift);
}

// One sample of a sounding tone, edges and all, the way psg_sample_step computes it.
int tone_sample(uint32_t &counter, uint32_t period, uint64_t reciprocal, uint8_t &high, int amplitude,
                uint32_t units, const run_constants &rc) {
    const bool was_high = high;
    int value = was_high ? amplitude : -amplitude;
    counter += units;
    if (counter < period) return value;
    counter -= period;
    high ^= 1;
    if (amplitude != 0 && counter < units) {
        const int c = int(edge_correction(counter * 2 * uint32_t(amplitude), units, rc));
        value += was_high ? -c : c;
    }
    if (counter < period) return value;
    const uint32_t more = fast_quotient(counter, reciprocal);  // a tone above half the sample rate
    counter -= more * period;
    high ^= uint8_t(more & 1);
    return -amplitude;
}

#if defined(__SSE2__)
// The closed form eight samples at a time, in 16-bit lanes (see
// short_tone_block). Every total t (the tone units from the block's counter to
// a sample) is below 2^14, and the lanes hold what one short tone's pass
// shares.
struct short_tone_lanes {
    __m128i period, below_period;  // p and p - 1
    __m128i m;                     // (2^16 - 1) / p rounded down
    __m128i base;                  // the total before sample 0, less units_before[0]
    __m128i low;                   // high ^ 1: a quotient's bit 0 that gives the low side
    __m128i one, more;             // 1, and rc.fewest_units + 1
    __m128i fewest;                // rc.fewest_units
    __m128i by_fewest, by_either;  // rc.per_units_16[0], and [0] ^ [1]
    __m128i units_shift;           // rc.units_shift, as a shift count
};

// The totals before samples j..j+7: the units before each sample, below 2^14
// as the totals are, pack unchanged; base is added in wrapping 16-bit
// arithmetic, the total's low 16 bits being the whole total.
[[gnu::always_inline]] inline __m128i short_tone_totals(const short_tone_lanes c, int j) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units_before + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units_before + j + 4));
    return _mm_add_epi16(_mm_packs_epi32(a, b), c.base);
}

// t / p and its remainder in each lane. t / p is taken as the high half of
// t m: m is at least 2^16 / p - 1, so t m / 2^16 falls short of t / p by less
// than t / 2^16 < 1/4 and never passes it. The quotient is the true one or
// one less, which the remainder, then at least p, tells.
[[gnu::always_inline]] inline __m128i short_tone_divide(const short_tone_lanes c, __m128i t, __m128i &remainder) {
    __m128i q = _mm_mulhi_epu16(t, c.m);
    __m128i r = _mm_sub_epi16(t, _mm_mullo_epi16(q, c.period));
    const __m128i short_by_one = _mm_cmpgt_epi16(r, c.below_period);
    remainder = _mm_sub_epi16(r, _mm_and_si128(short_by_one, c.period));
    return _mm_sub_epi16(q, short_by_one);
}

// The edge correction (amplitude j) / u in each lane, j being twice the units
// after the edge (at most 2u - 2) and u the sample's units: f = fewest, or
// f + 1 in the lanes of more_units (-1 there, else 0). With amplitude = qa u +
// ra, ra < u, it is qa j + (ra j) / u, each product below 2^15. Both
// quotients by u are the high half of a product with by = per_units_16 =
// ceil(2^(16 + units_shift) / u), shifted right by units_shift, where
// 2^units_shift < f <= 2^(units_shift + 1) keeps by below 2^16. With by =
// 2^(16 + units_shift) / u + e, 0 <= e < 1, y by / 2^(16 + units_shift)
// exceeds y / u by y e / 2^(16 + units_shift), below 1/u while y u <=
// 2^(16 + units_shift), and the fraction of y / u is at most 1 - 1/u: the
// quotient is exact. For y = amplitude (below 2^13): y u < 2^13 (f + 1) <=
// 2^15 f <= 2^(16 + units_shift). For y = ra j <= 2 (u - 1)^2: y u <=
// 2 f^2 (f + 1) <= 2^15 f while f (f + 1) <= 2^14, that is f up to 127 (past
// that run_constants leaves per_units_16 at 0 and the plain loop takes every
// sample).
[[gnu::always_inline]] inline __m128i short_tone_correction(const short_tone_lanes c, __m128i amplitude, __m128i j, __m128i more_units) {
    const __m128i u = _mm_sub_epi16(c.fewest, more_units);
    const __m128i by = _mm_xor_si128(c.by_fewest, _mm_and_si128(more_units, c.by_either));
    const __m128i qa = _mm_srl_epi16(_mm_mulhi_epu16(amplitude, by), c.units_shift);
    const __m128i ra = _mm_sub_epi16(amplitude, _mm_mullo_epi16(qa, u));
    const __m128i rest = _mm_srl_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(ra, j), by), c.units_shift);
    return _mm_add_epi16(_mm_mullo_epi16(qa, j), rest);
}

// Samples i..i+7 from the totals and quotients before (t0, q0) and after
// (t1, q1) each of them and the counter after each, `after`: a sample's edges
// are q1 - q0; none gives its side's level, one that level less the edge
// correction, two or more the low level.
template <bool enveloped, bool gated>
[[gnu::always_inline]] inline void short_tone_eight(const short_tone_lanes c, int16_t *out, const channel_source &src, int i, __m128i t0,
                      __m128i q0, __m128i t1, __m128i q1, __m128i after) {
    const __m128i edges = _mm_sub_epi16(q1, q0);
    const __m128i more_units = _mm_cmpeq_epi16(_mm_sub_epi16(t1, t0), c.more);
    const __m128i amplitude = enveloped ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.enveloped + i))
                                        : _mm_set1_epi16(src.fixed);
    const __m128i correction = short_tone_correction(c, amplitude, _mm_add_epi16(after, after), more_units);
    const __m128i one_edge = _mm_cmpeq_epi16(edges, c.one);
    const __m128i magnitude = _mm_sub_epi16(amplitude, _mm_and_si128(correction, one_edge));
    // -1 where the sample is low: on the low side (bit 0 of q0 ^ high ^ 1
    // moved to the top and spread), or with two edges or more.
    const __m128i low_side = _mm_srai_epi16(_mm_slli_epi16(_mm_xor_si128(q0, c.low), 15), 15);
    const __m128i negate = _mm_or_si128(low_side, _mm_cmpgt_epi16(edges, c.one));
    __m128i v = _mm_sub_epi16(_mm_xor_si128(magnitude, negate), negate);
    if (gated) v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.gate + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
}

// A short tone's samples from `from`, eight at a time. Gives the first sample
// left for the plain loop.
template <bool enveloped, bool gated>
int short_tone_vectors(int from, int count, int16_t *out, const channel_source &src, const run_constants &rc,
                       uint32_t base, uint32_t period, uint8_t high) {
    const short_tone_lanes c = {
        _mm_set1_epi16(int16_t(period)),
        _mm_set1_epi16(int16_t(period - 1)),
        _mm_set1_epi16(int16_t(uint16_t(0xFFFF / period))),
        _mm_set1_epi16(int16_t(base)),
        _mm_set1_epi16(int16_t(high ^ 1)),
        _mm_set1_epi16(1),
        _mm_set1_epi16(int16_t(rc.fewest_units + 1)),
        _mm_set1_epi16(int16_t(rc.fewest_units)),
        _mm_set1_epi16(int16_t(rc.per_units_16[0])),
        _mm_set1_epi16(int16_t(rc.per_units_16[0] ^ rc.per_units_16[1])),
        _mm_cvtsi32_si128(rc.units_shift),
    };
    // The totals and quotients before each sample are those after the one
    // before it: the last lane of the previous eight, then seven of these.
    // Before sample `from` the total is the counter and the quotient 0.
    __m128i last_t = _mm_set1_epi16(int16_t(base + units_before[from])), last_q = _mm_setzero_si128();
    int l = from;
    for (; l + 8 <= count; l += 8) {
        __m128i after;
        const __m128i t1 = short_tone_totals(c, l + 1), q1 = short_tone_divide(c, t1, after);
        const __m128i t0 = _mm_or_si128(_mm_slli_si128(t1, 2), _mm_srli_si128(last_t, 14));
        const __m128i q0 = _mm_or_si128(_mm_slli_si128(q1, 2), _mm_srli_si128(last_q, 14));
        last_t = t1;
        last_q = q1;
        short_tone_eight<enveloped, gated>(c, out, src, l, t0, q0, t1, q1, after);
    }
    // The few samples left as the last eight of the block, with their totals
    // and quotients before them divided afresh: each sample is worked out on
    // its own, so those stored already come out the same again.
    if (l < count && count - from >= 8) {
        const int at = count - 8;
        __m128i after, unused;
        const __m128i t1 = short_tone_totals(c, at + 1), q1 = short_tone_divide(c, t1, after);
        const __m128i t0 = short_tone_totals(c, at), q0 = short_tone_divide(c, t0, unused);
        short_tone_eight<enveloped, gated>(c, out, src, at, t0, q0, t1, q1, after);
        l = count;
    }
    return l;
}
#endif

// A tone short enough for more than one edge in a sample, in closed form.
// With the counter c below the period p at sample `from` and U the tone units
// from there to sample l, the wave has made q = (c + U) / p edges by sample l:
// the counter before it is c + U - q p and its side the first side flipped q
// times. A sample's own edges are the difference of q across it, and its value
// follows from them as in the sample step: none, its side's level; one, that
// level with the edge in place, the counter after the edge being the next
// sample's; two or more, the low level. So every sample is worked out on its
// own, with no branch on the wave.
//
// c + U is below 2^14: c < p < 2^12, and a block holds fewer than 4000 units
// (its ticks, which are half as many, stay below block_ticks_max) or, a block
// of one sample, at most 2^13 + 1. With p < 2^12 the product stays below 2^26
// and fast_quotient is exact.
template <bool enveloped, bool gated>
void short_tone_block(int k, int count, int16_t *out, const channel_source &src, const run_constants &rc,
                      uint64_t reciprocal) {
    uint32_t counter = psg_chip.tone_counter[k];
    const uint32_t period = psg_chip.tone_period[k];
    uint8_t high = psg_chip.tone_high[k];
    auto level = [&src](int l) { return int(enveloped ? src.enveloped[l] : src.fixed); };
    int from = 0;
    if (counter >= period) {  // a period just written below the counter
        const int v = tone_sample(counter, period, reciprocal, high, level(0), units_before[1], rc);
        out[0] = int16_t(gated ? v & src.gate[0] : v);
        from = 1;
    }
    // The total before sample l is base + units_before[l], in wrapping arithmetic.
    const uint32_t base = counter - units_before[from];
    int l = from;
#if defined(__SSE2__)
    if (rc.per_units_16[0]) l = short_tone_vectors<enveloped, gated>(from, count, out, src, rc, base, period, high);
#endif
    uint32_t q = fast_quotient(base + units_before[l], reciprocal);
    for (; l < count; l++) {
        const uint32_t total = base + units_before[l + 1];
        const uint32_t q_next = fast_quotient(total, reciprocal);
        const uint32_t edges = q_next - q;
        const uint32_t after = total - q_next * period;
        const uint32_t units = units_before[l + 1] - units_before[l];
        const int amplitude = level(l);
        const int c = int(edge_correction(after * 2 * uint32_t(amplitude), units, rc));
        const bool positive = ((high ^ q) & 1) && edges < 2;
        const int magnitude = edges == 1 ? amplitude - c : amplitude;
        const int v = positive ? magnitude : -magnitude;
        out[l] = int16_t(gated ? v & src.gate[l] : v);
        q = q_next;
    }
    psg_chip.tone_counter[k] = base + units_before[count] - q * period;
    psg_chip.tone_high[k] = high ^ uint8_t(q & 1);
}

// How a channel's tone is rendered in a block while its registers hold still.
// Three cases hold one side for the whole block, while the wave runs on
// unheard: the tone off (the channel is +level); a tone so fast that every
// sample holds two edges or more whatever the counter (a sample's units at
// least twice the period), which the sample step gives as -level; and a
// fixed level of 0, silent on either side. The others are short tones, from
// the units before every sample (units_before), or slow ones, edge by edge.
enum class tone_kind { one_side, short_tone, slow_tone };

// A channel on a fixed volume of 0, which gives 0 whatever its tone and noise do.
bool channel_silent(int k) { return (psg_registers[8 + k] & 0x1F) == 0; }

tone_kind tone_kind_of(int k, const run_constants &rc) {
    const uint32_t period = psg_chip.tone_period[k];
    if ((psg_registers[7] & (1 << k)) || 2 * period <= rc.fewest_units || channel_silent(k)) return tone_kind::one_side;
    return period < 2 * rc.most_units ? tone_kind::short_tone : tone_kind::slow_tone;
}

// The tone units of a block before its sample l: those of the tone fraction
// at the block's start plus l clock steps, which stay within 32 bits.
uint32_t units_at(uint32_t fraction, const run_constants &rc, int l) {
    return (fraction + uint32_t(l) * rc.step) >> psg_tone_unit_shift;
}

// One channel through a block, for a source enveloped or not and gated or not;
// `fraction` is the tone fraction at the block's start. The sample with the
// edge at tone unit t of the block is the last l with fraction + l x step
// below t x 2^19, that is (t x 2^19 - fraction - 1) / step. The block's
// fraction and steps stay below 2^32, so t x 2^19 does, and psg_divide takes
// the quotient exactly.
template <bool enveloped, bool gated>
void tone_block(int k, int count, int16_t *out, const channel_source &src, const run_constants &rc,
                uint32_t fraction, tone_kind kind) {
    auto level = [&src](int l) { return int(enveloped ? src.enveloped[l] : src.fixed); };
    auto gate = [&src](int l, int v) { return int16_t(gated ? v & src.gate[l] : v); };
    auto units_by = [&](int l) { return units_at(fraction, rc, l); };
    uint32_t counter = psg_chip.tone_counter[k];
    const uint32_t period = psg_chip.tone_period[k];
    uint8_t high = psg_chip.tone_high[k];
    if (kind == tone_kind::one_side) {
        const bool tone_off = psg_registers[7] & (1 << k);
        // A silent channel gives 0 on either side, stored by the C library's
        // widest stores.
        if (!enveloped && src.fixed == 0) std::memset(out, 0, sizeof(int16_t) * size_t(count));
        else fill_side<enveloped, gated>(out, 0, count, count, src, tone_off ? 0 : -1);
        const uint32_t total = counter + units_by(count);
        const uint32_t edges = total / period;
        psg_chip.tone_counter[k] = total - edges * period;
        psg_chip.tone_high[k] = high ^ uint8_t(edges & 1);
        return;
    }
    if (kind == tone_kind::short_tone) {
        short_tone_block<enveloped, gated>(k, count, out, src, rc, tone_reciprocal(period));
        return;
    }
    const uint64_t reciprocal = counter >= period ? tone_reciprocal(period) : 0;
    // Stretches on one side of the wave, each ended by a sample with an edge,
    // worked out on its own.
    int pos = 0;
    if (counter >= period) {  // a period just written below the counter
        out[0] = gate(0, tone_sample(counter, period, reciprocal, high, level(0), units_by(1), rc));
        pos = 1;
    }
    // A stretch between two edges, from..to-1 on the side `high`, by pairs of
    // strides with the sides' values made once for the block: as many pairs
    // for every stretch of the block, enough for the longest, so that the
    // loop runs the same way each time. A stretch is at most
    // ceil(period x 2^19 / step) - 1 samples: the edges' samples are
    // (t x 2^19 - fraction - 1) / step rounded down, for t a period apart,
    // and the first edge lies at most a period past the units before
    // sample pos (0 or 1). What a pair stores past `to` belongs to the edge
    // sample and the stretches after it, stored later. A stretch whose pairs
    // would pass the block's end goes by fill_side, which stops there.
#if defined(__SSE2__)
    static_assert(fill_stride == 8, "a stride is one vector of eight samples");
    const __m128i flip[2] = {_mm_set1_epi16(-1), _mm_setzero_si128()};
    const __m128i fixed[2] = {_mm_set1_epi16(int16_t(-src.fixed)), _mm_set1_epi16(src.fixed)};
    const uint32_t longest = uint32_t(psg_divide((uint64_t(period) << psg_tone_unit_shift) + rc.step - 1, rc.per_step)) - 1;
    const int pairs = int((longest + 2 * fill_stride - 1) / (2 * fill_stride));
    auto stretch = [&](int from, int to) {
        if (from + 2 * fill_stride * pairs > count) {
            fill_side<enveloped, gated>(out, from, to, count, src, high ? 0 : -1);
            return;
        }
        for (int j = 0, i = from; j < pairs; j++, i += 2 * fill_stride) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), side_stride<enveloped, gated>(src, i, flip[high], fixed[high]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + fill_stride),
                             side_stride<enveloped, gated>(src, i + fill_stride, flip[high], fixed[high]));
        }
    };
#else
    auto stretch = [&](int from, int to) { fill_side<enveloped, gated>(out, from, to, count, src, high ? 0 : -1); };
#endif
    // The edge comes when the counter reaches the period (counter < period
    // here): at tone unit `target` of the block, then every period units.
    const uint32_t end_units = units_by(count);
    uint32_t target = units_by(pos) + (period - counter);
    for (; target <= end_units; target += period) {
        const uint64_t dividend = (uint64_t(target) << psg_tone_unit_shift) - fraction - 1;
        const int edge = count == 1 ? 0 : int(psg_divide(dividend, rc.per_step));
        stretch(pos, edge);
        // The edge sample: the average of the wave with the edge in place.
        const uint32_t edge_fraction = fraction + uint32_t(edge) * rc.step;
        const uint32_t units_after = (edge_fraction + rc.step) >> psg_tone_unit_shift;
        const uint32_t units = units_after - (edge_fraction >> psg_tone_unit_shift);
        const uint32_t after = units_after - target;
        const int amplitude = level(edge);
        const int c = int(edge_correction(after * 2 * uint32_t(amplitude), units, rc));
        out[edge] = gate(edge, high ? amplitude - c : c - amplitude);
        high ^= 1;
        pos = edge + 1;
    }
    fill_side<enveloped, gated>(out, pos, count, count, src, high ? 0 : -1);
    counter = end_units + period - target;
    psg_chip.tone_counter[k] = counter;
    psg_chip.tone_high[k] = high;
}

// The tone units of a block before each of its samples 0..count, for the
// short tones. The entries past count are never read.
void fill_units_before(int count, uint32_t tone_fraction, uint32_t step) {
    int l = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(int(4 * step)), eight = _mm_set1_epi32(int(8 * step));
    __m128i u = _mm_add_epi32(_mm_set1_epi32(int(tone_fraction)), _mm_setr_epi32(0, int(step), int(2 * step), int(3 * step)));
    for (; l <= count; l += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units_before + l), _mm_srli_epi32(u, psg_tone_unit_shift));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units_before + l + 4),
                         _mm_srli_epi32(_mm_add_epi32(u, four), psg_tone_unit_shift));
        u = _mm_add_epi32(u, eight);
    }
#else
    for (; l <= count; l++, tone_fraction += step) units_before[l] = tone_fraction >> psg_tone_unit_shift;
#endif
}

// What the blocks of a run between two writes share, the registers holding
// still: how each tone is rendered, and the samples in a block, rc.block when
// a channel hears the noise or has a short tone (for noise_gate and
// units_before), else rc.long_block.
struct run_plan {
    tone_kind kind[3];
    bool gated[3];  // the channel hears the noise: its noise on and its volume not a fixed 0
    bool noise_heard, short_tones;
    int block;
};

// Made in place: a copy of the plan would read it back whole right after
// its fields were stored one by one.
void plan_for(const run_constants &rc, run_plan &plan) {
    plan.noise_heard = plan.short_tones = false;
    for (int k = 0; k < 3; k++) {
        plan.gated[k] = !(psg_registers[7] & (8 << k)) && !channel_silent(k);
        plan.noise_heard |= plan.gated[k];
        plan.kind[k] = tone_kind_of(k, rc);
        plan.short_tones |= plan.kind[k] == tone_kind::short_tone;
    }
    plan.block = plan.noise_heard || plan.short_tones ? rc.block : rc.long_block;
}

// A block without writes, of at most plan.block samples, with the envelope
// counter below its period.
void render_block(int count, int16_t *const out[3], const run_constants &rc, const run_plan &plan) {
    // Both fractions and count steps stay within 32 bits in a block.
    const uint32_t step = rc.step;
    const uint32_t first_fraction = psg_chip.tick_fraction, first_units = psg_chip.tone_fraction;
    const uint32_t ticks = (first_fraction + uint32_t(count) * step) >> 20;
    psg_chip.tick_fraction = (first_fraction + uint32_t(count) * step) & (psg_tick_length - 1);
    psg_chip.tone_fraction = (first_units + uint32_t(count) * step) & psg_tone_fraction_mask;

    const bool envelope_wanted = ((psg_registers[8] | psg_registers[9] | psg_registers[10]) & 0x10) != 0;
    if (plan.short_tones) fill_units_before(count, first_units, step);
    envelope_block(count, ticks, envelope_wanted, rc.per_step, first_fraction);
    noise_block(count, ticks, plan.noise_heard, first_fraction, step, rc.per_step);

    for (int k = 0; k < 3; k++) {
        const int v = psg_registers[8 + k];
        const channel_source src = {(v & 0x10) ? envelope_amplitude : nullptr, int16_t(psg_amplitude[v & 0x0F]),
                                    plan.gated[k] ? noise_gate : nullptr};
        if (src.enveloped) {
            if (src.gate) tone_block<true, true>(k, count, out[k], src, rc, first_units, plan.kind[k]);
            else tone_block<true, false>(k, count, out[k], src, rc, first_units, plan.kind[k]);
        } else {
            if (src.gate) tone_block<false, true>(k, count, out[k], src, rc, first_units, plan.kind[k]);
            else tone_block<false, false>(k, count, out[k], src, rc, first_units, plan.kind[k]);
        }
    }
}

// An envelope period written below a counter that ran on under period 0: the
// first tick steps the envelope (counter + 1) / period times. Whatever step
// it starts from (0..31), 48 steps take it past step 16 of its shape's row of
// psg_envelope_levels, and from there its step and level come back every 32
// steps (psg_envelope_fold). So the rounds of 32 steps beyond the first 48
// are taken off the counter: the same samples and the same state, for at most
// 80 steps of work. Only in a
// sample that makes a tick: above 110837 Hz on the Spectrum's clock, and
// 62500 Hz on the CPC's, a sample may make none, and a period written before
// the next tick divides the whole counter afresh.
void bound_envelope_catch_up() {
    if (psg_chip.tick_fraction + psg_clock_step < psg_tick_length) return;  // no tick in this sample
    const uint32_t period = psg_chip.envelope_period;
    const uint32_t steps = (psg_chip.envelope_counter + 1) / period;
    if (steps >= 80) psg_chip.envelope_counter -= (steps - 48) / 32 * 32 * period;
}

// The run constants of a clock step, worked out again only when the step changes.
const run_constants &constants_for(uint32_t step) {
    static run_constants rc = {};
    if (rc.step == step) return rc;
    PROOF_REQUIRES(step >= 2);  // the reciprocals below divide by the step
    // A block keeps both fractions plus its steps below 2^32 and its ticks
    // below block_ticks_max, which bounds the noise shifts.
    const uint64_t by_overflow = ((uint64_t(1) << 32) - psg_tick_length) / step;
    const uint64_t by_ticks = (uint64_t(block_ticks_max - 1) << 20) / step;
    uint64_t block = by_overflow < by_ticks ? by_overflow : by_ticks;
    block = block < 1 ? 1 : block > uint64_t(block_max) ? block_max : block;
    const uint64_t long_block = by_overflow < 1 ? 1 : by_overflow > uint64_t(long_block_max) ? long_block_max : by_overflow;
    const uint32_t fewest = step >> psg_tone_unit_shift;
    rc = {step, int(block), int(long_block), (step + psg_tone_fraction_mask) >> psg_tone_unit_shift,
          psg_divider_for(step), fewest,
          {edge_reciprocal(fewest), edge_reciprocal(fewest + 1)}, {0, 0}, 0};
    if (fewest >= 2 && fewest <= 127) {
        rc.units_shift = std::bit_width(fewest - 1) - 1;
        for (uint32_t i = 0; i < 2; i++)
            rc.per_units_16[i] = uint16_t(((uint32_t(1) << (16 + rc.units_shift)) + fewest + i - 1) / (fewest + i));
    }
    return rc;
}

// One sample on its own, for the runs of a few samples between writes: the
// sample step with the ticks of the sample taken at once (the envelope
// counter below its period), the edge correction by its reciprocal and a
// tone's further edges by one division.
void render_one(int16_t *const out[3], const run_constants &rc) {
    if ((psg_registers[8] | psg_registers[9] | psg_registers[10]) & 0x10) psg_envelope_settle();
    int level[3];
    for (int k = 0; k < 3; k++) {
        const int v = psg_registers[8 + k];
        level[k] = psg_amplitude[(v & 0x10) ? psg_chip.envelope_level : (v & 0x0F)];
    }
    const uint32_t first_fraction = psg_chip.tick_fraction;
    const uint32_t ticks = (first_fraction + rc.step) >> 20;
    psg_chip.tick_fraction = (first_fraction + rc.step) & (psg_tick_length - 1);
    // Mostly the envelope does not step in the sample, and the noise shifts
    // once at most: the counters move on by the ticks (as envelope_block and
    // noise_block would have them).
    // Under period 0, a step every tick, left waiting.
    const uint32_t envelope_counter = psg_chip.envelope_counter + ticks;
    if (envelope_counter < psg_chip.envelope_period) {
        psg_chip.envelope_counter = envelope_counter;
    } else if (psg_chip.envelope_period == 0) {
        psg_chip.envelope_counter = envelope_counter;
        psg_envelope_pending += ticks;
    } else {
        envelope_block(1, ticks, false, rc.per_step, first_fraction);
    }
    const uint32_t units = (psg_chip.tone_fraction + rc.step) >> psg_tone_unit_shift;
    psg_chip.tone_fraction = (psg_chip.tone_fraction + rc.step) & psg_tone_fraction_mask;
    const int mixer = psg_registers[7];
    if ((mixer & 0x38) != 0x38) noise_settle();  // a channel hears the noise
    const bool noise = psg_chip.noise_shift & 1;
    for (int k = 0; k < 3; k++) {
        const int amplitude = level[k];
        const bool tone_on = !(mixer & (1 << k));
        const bool was_high = psg_chip.tone_high[k];
        int value = (!tone_on || was_high) ? amplitude : -amplitude;
        const uint32_t period = psg_chip.tone_period[k];
        uint32_t counter = psg_chip.tone_counter[k] + units;
        if (counter >= period) {
            counter -= period;
            psg_chip.tone_high[k] ^= 1;
            if (tone_on && amplitude != 0 && counter < units) {
                const int c = int(edge_correction(counter * 2 * uint32_t(amplitude), units, rc));
                value += was_high ? -c : c;
            }
            if (counter >= period) {  // a tone above half the sample rate
                const uint32_t more = counter / period;
                counter -= more * period;
                psg_chip.tone_high[k] ^= uint8_t(more & 1);
                if (tone_on) value = -amplitude;
            }
        }
        psg_chip.tone_counter[k] = counter;
        out[k][0] = int16_t((mixer & (8 << k)) || noise ? value : 0);
    }
    const uint32_t noise_counter = psg_chip.noise_counter + ticks, noise_period = psg_chip.noise_period;
    if (noise_counter < noise_period) {
        psg_chip.noise_counter = noise_counter;
    } else if (noise_period == 0) {  // a shift every sample, left waiting
        psg_chip.noise_counter = noise_counter;
        noise_shifts_unheard(1);
    } else if (noise_counter - noise_period < noise_period) {
        psg_chip.noise_counter = noise_counter - noise_period;
        psg_chip.noise_shift = noise_step(psg_chip.noise_shift);
    } else {
        noise_block(1, ticks, false, first_fraction, rc.step, rc.per_step);
    }
}

// A run by the sample step itself, for clock steps below 2, which no rate
// gives (the test entry may leave one, psg_reset setting 0): the divisions
// by the clock step need a divisor of 2 or more, and a block of a step of 0
// would hold no sample.
void render_run_by_sample_step(int count, int16_t *const out[3]) {
    for (int l = 0; l < count; l++) {
        int v[3];
        psg_sample_step(v);
        for (int k = 0; k < 3; k++) out[k][l] = int16_t(v[k]);
    }
}

void render_run(int count, int16_t *a, int16_t *b, int16_t *c) {
    int16_t *out[3] = {a, b, c};
    if (psg_clock_step < 2) {
        psg_envelope_settle();
        noise_settle();
        render_run_by_sample_step(count, out);
        return;
    }
    const run_constants &rc = constants_for(psg_clock_step);
    run_plan plan{};
    bool planned = false;
    while (count > 0) {
        int n;
        const bool catching_up = psg_chip.envelope_period != 0 && psg_chip.envelope_counter >= psg_chip.envelope_period;
        if (catching_up) {
            // An envelope period written below the counter: the sample step.
            psg_envelope_settle();
            noise_settle();
            bound_envelope_catch_up();
            int v[3];
            psg_sample_step(v);
            for (int k = 0; k < 3; k++) out[k][0] = int16_t(v[k]);
            n = 1;
        } else if (count < short_run) {  // a run too short to pay for a block
            render_one(out, rc);
            n = 1;
        } else {
            if (!planned) plan_for(rc, plan);
            planned = true;
            n = count < plan.block ? count : plan.block;
            render_block(n, out, rc, plan);
        }
        for (auto &o : out) o += n;
        count -= n;
    }
}

} // namespace

void psg_render_samples(int first, int count, int16_t *a, int16_t *b, int16_t *c) {
    const int end = first + count;
    for (int l = first; l < end;) {
        const int next = psg_apply_due_writes(l);
        const int stop = next < end ? next : end;
        const int done = l - first;
        render_run(stop - l, a + done, b + done, c + done);
        l = stop;
    }
    psg_envelope_settle();
    noise_settle();
}

