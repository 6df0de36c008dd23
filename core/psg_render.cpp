// The AY chip's block renderer: the same samples as the chip's sample step
// (psg_render_sample), a block at a time.
//
// Between two writes the registers hold still, and every quantity of the sample
// step is a closed function of the time elapsed: after l samples of a block,
// (tick_fraction + l x step) >> 20 ticks and (tone_fraction + l x step) >> 19
// tone units have passed. So a block of samples is rendered component by
// component: the envelope's amplitude and the noise gate for every sample from
// the ticks before it, then each tone channel in constant stretches between its
// edges, with only the edge samples computed one at a time. Every sample comes
// out exactly as psg_sample_step gives it.
#include "psg.h"

#include <array>

namespace {

constexpr int block_max = 256;
constexpr int fill_stride = 8;  // runs of a value are stored this many at a time
constexpr int short_run = 8;    // fewer samples than this go through psg_sample_step

uint32_t ticks_before[block_max + 1];  // ticks of the block before sample l
uint32_t units_before[block_max + 1];  // tone units of the block before sample l
int16_t envelope_amplitude[block_max + fill_stride];
int16_t noise_gate[block_max];         // -1 passes the channel, 0 silences it
int16_t fixed_level[3][block_max];
int16_t tone_side[block_max + fill_stride];  // 0 where the wave is high, -1 where low
struct tone_patch_entry {
    int sample;
    int16_t value;
};
tone_patch_entry tone_patch[block_max];  // samples with an edge, worked out alone
constexpr uint32_t block_ticks_max = 4000;  // keeps the ticks of a block below 2^12
int16_t noise_bits[block_ticks_max + 64];  // the noise output shift by shift, -1 or 0

constexpr std::array<int16_t, block_max> make_all_pass() {
    std::array<int16_t, block_max> a{};
    for (auto &v : a) v = -1;
    return a;
}
constexpr std::array<int16_t, block_max> all_pass = make_all_pass();

// x / d, for x below 2^12 and d below 32, by a multiplication with
// reciprocal(d) = ceil(2^17 / d): the error d x reciprocal - 2^17 is below d,
// so x times it stays below 2^17.
uint32_t reciprocal(uint32_t d) { return ((uint32_t(1) << 17) + d - 1) / d; }
uint32_t divide(uint32_t x, uint32_t recip) { return (x * recip) >> 17; }

uint32_t noise_step(uint32_t s) { return (s >> 1) | (((s ^ (s >> 2)) & 1) << 16); }

// Fifteen shifts at once: the bits shifted in are bits 0..14 of s ^ (s >> 2).
uint32_t noise_steps(uint32_t s, uint32_t n) {
    for (; n >= 15; n -= 15) s = (s >> 15) | (((s ^ (s >> 2)) & 0x7FFF) << 2);
    for (; n > 0; n--) s = noise_step(s);
    return s;
}

bool envelope_held() { return psg_chip.envelope_cycle_done && (psg_registers[13] & 9) != 8; }

// Moves the envelope through the block's ticks; fills envelope_amplitude when a
// channel listens to it. A step falls every period ticks (every tick with
// period 0), the first when the counter reaches the period; a sample shows the
// level after the steps of the ticks before it.
void envelope_block(int count, bool wanted, uint64_t samples_per_tick) {
    const uint32_t ticks = ticks_before[count];
    const uint32_t period = psg_chip.envelope_period, start = psg_chip.envelope_counter;  // start < period here
    const uint32_t steps = period ? (start + ticks) / period : ticks;
    psg_chip.envelope_counter = period ? (start + ticks) % period : start + ticks;
    if (envelope_held()) {
        // Once the shape holds, only the step within the cycle moves.
        psg_chip.envelope_step = (psg_chip.envelope_step + steps) & 15;
        if (wanted)
            for (int l = 0; l < count; l++) envelope_amplitude[l] = int16_t(psg_amplitude[psg_chip.envelope_level]);
        return;
    }
    if (!wanted) {
        for (uint32_t m = 0; m < steps; m++) psg_envelope_advance();
        return;
    }
    const uint32_t len = period ? period : 1;
    uint32_t next = period ? period - start : 1;  // tick of the next step
    for (int l = 0;;) {
        // The first sample after the step's tick, from an estimate.
        const uint64_t estimate = (uint64_t(next) * samples_per_tick) >> 32;
        int end = estimate > uint64_t(count) ? count : int(estimate) < l ? l : int(estimate);
        while (end < count && ticks_before[end] < next) end++;
        while (end > l && ticks_before[end - 1] >= next) end--;
        int16_t run[fill_stride];
        for (auto &v : run) v = int16_t(psg_amplitude[psg_chip.envelope_level]);
        for (int i = l; i < end; i += fill_stride)
            for (int j = 0; j < fill_stride; j++) envelope_amplitude[i + j] = run[j];
        l = end;
        if (l == count) break;
        psg_envelope_advance();
        next += len;
    }
    for (; next <= ticks; next += len) psg_envelope_advance();  // steps in the last sample
}

// Moves the noise register through the block; fills noise_gate when a channel
// listens to it. With period 0 the register shifts once every sample, else
// once every period ticks; a sample sees the bit from before its own shifts.
void noise_block(int count, bool wanted) {
    const uint32_t ticks = ticks_before[count];
    const uint32_t period = psg_chip.noise_period, start = psg_chip.noise_counter;  // start < period when period > 0
    const uint32_t shifts = period ? (start + ticks) / period : uint32_t(count);
    psg_chip.noise_counter = period ? start + ticks - shifts * period : start + ticks;
    if (!wanted) {
        psg_chip.noise_shift = noise_steps(psg_chip.noise_shift, shifts);
        return;
    }
    // The register's output, shift by shift: b[n + 17] = b[n] ^ b[n + 2].
    for (int i = 0; i < 17; i++) noise_bits[i] = int16_t(-int((psg_chip.noise_shift >> i) & 1));
    for (uint32_t n = 17; n < shifts + 17; n++) noise_bits[n] = noise_bits[n - 17] ^ noise_bits[n - 15];
    psg_chip.noise_shift = 0;
    for (int i = 0; i < 17; i++) psg_chip.noise_shift |= uint32_t(noise_bits[shifts + i] & 1) << i;
    if (period == 0) {
        for (int l = 0; l < count; l++) noise_gate[l] = noise_bits[l];
        return;
    }
    // Each sample's bit from its count of shifts.
    const uint32_t recip = reciprocal(period);
    for (int l = 0; l < count; l++) noise_gate[l] = noise_bits[divide(start + ticks_before[l], recip)];
}

// Samples from..to-1 of a channel whose wave stays on one side: high (negate 0)
// or low (negate -1).
void fill(int16_t *out, int from, int to, const int16_t *level, const int16_t *gate, int16_t negate) {
    for (int l = from; l < to; l++) out[l] = int16_t(((level[l] ^ negate) - negate) & gate[l]);
}

// One sample of a sounding tone, edges and all, the way psg_sample_step computes it.
int tone_sample(uint32_t &counter, uint32_t period, uint8_t &high, int amplitude, uint32_t units) {
    const bool was_high = high;
    int value = was_high ? amplitude : -amplitude;
    counter += units;
    if (counter < period) return value;
    counter -= period;
    high ^= 1;
    if (amplitude != 0 && counter < units) {
        const int c = int(counter * 2 * uint32_t(amplitude) / units);
        value += was_high ? -c : c;
    }
    if (counter < period) return value;
    const uint32_t more = counter / period;  // a tone above half the sample rate
    counter -= more * period;
    high ^= uint8_t(more & 1);
    return -amplitude;
}

// What a run of blocks at one clock step shares.
struct run_constants {
    uint32_t step;
    int block;                  // samples in a block
    uint32_t most_units;        // the most tone units one sample can hold
    uint64_t samples_per_unit;  // 32.32 fixed point, rounded down
    uint64_t samples_per_tick;  // the same
};

void tone_block(int k, int count, int16_t *out, const int16_t *level, const int16_t *gate, const run_constants &rc) {
    uint32_t counter = psg_chip.tone_counter[k];
    const uint32_t period = psg_chip.tone_period[k];
    uint8_t high = psg_chip.tone_high[k];
    if (psg_registers[7] & (1 << k)) {
        // Tone off: the channel is +level, and the wave runs on unheard.
        fill(out, 0, count, level, gate, 0);
        const uint32_t total = counter + units_before[count];
        const uint32_t edges = total / period;
        psg_chip.tone_counter[k] = total - edges * period;
        psg_chip.tone_high[k] = high ^ uint8_t(edges & 1);
        return;
    }
    if (period < 2 * rc.most_units) {
        // More than one edge in a sample: one sample step at a time.
        for (int l = 0; l < count; l++) {
            const int v = tone_sample(counter, period, high, level[l], units_before[l + 1] - units_before[l]);
            out[l] = int16_t(v & gate[l]);
        }
        psg_chip.tone_counter[k] = counter;
        psg_chip.tone_high[k] = high;
        return;
    }
    // The wave's side for each sample (0 high, -1 low), set in stretches; the
    // samples with an edge are worked out on their own and patched in after.
    int patches = 0;
    int pos = 0;
    if (counter >= period) {  // a period just written below the counter
        const int v = tone_sample(counter, period, high, level[0], units_before[1]);
        tone_patch[patches++] = {0, int16_t(v & gate[0])};
        pos = 1;
    }
    while (pos < count) {
        // The edge comes when the counter reaches the period (counter < period here).
        const uint32_t target = units_before[pos] + (period - counter);
        int edge = count;
        if (target <= units_before[count]) {
            edge = pos + int((uint64_t(period - counter - 1) * rc.samples_per_unit) >> 32);
            if (edge > count - 1) edge = count - 1;
            while (units_before[edge + 1] < target) edge++;
            while (units_before[edge] >= target) edge--;
        }
        int16_t side[fill_stride];
        for (auto &s : side) s = high ? 0 : -1;
        for (int i = pos; i < edge; i += fill_stride)
            for (int j = 0; j < fill_stride; j++) tone_side[i + j] = side[j];
        if (edge == count) {
            counter += units_before[count] - units_before[pos];
            break;
        }
        // The edge sample: the average of the wave with the edge in place.
        const uint32_t units = units_before[edge + 1] - units_before[edge];
        const uint32_t after = units_before[edge + 1] - target;
        const int amplitude = level[edge];
        const int c = int(after * 2 * uint32_t(amplitude) / units);
        const int v = high ? amplitude - c : c - amplitude;
        tone_patch[patches++] = {edge, int16_t(v & gate[edge])};
        high ^= 1;
        counter = after;
        pos = edge + 1;
    }
    for (int l = 0; l < count; l++) out[l] = int16_t(((level[l] ^ tone_side[l]) - tone_side[l]) & gate[l]);
    for (int i = 0; i < patches; i++) out[tone_patch[i].sample] = tone_patch[i].value;
    psg_chip.tone_counter[k] = counter;
    psg_chip.tone_high[k] = high;
}

// A block of at most rc.block samples without writes, with the envelope
// counter below its period.
void render_block(int count, int16_t *const out[3], const run_constants &rc) {
    // Both fractions and count steps stay within 32 bits in a block.
    const uint32_t step = rc.step;
    uint32_t ticks = psg_chip.tick_fraction, units = psg_chip.tone_fraction;
    for (int l = 0; l <= count; l++) {
        ticks_before[l] = ticks >> 20;
        units_before[l] = units >> psg_tone_unit_shift;
        ticks += step;
        units += step;
    }
    psg_chip.tick_fraction = (psg_chip.tick_fraction + uint32_t(count) * step) & (psg_tick_length - 1);
    psg_chip.tone_fraction = (psg_chip.tone_fraction + uint32_t(count) * step) & psg_tone_fraction_mask;

    const int mixer = psg_registers[7];
    bool envelope_wanted = false, noise_wanted = false;
    for (int k = 0; k < 3; k++) {
        envelope_wanted |= (psg_registers[8 + k] & 0x10) != 0;
        noise_wanted |= !(mixer & (8 << k));
    }
    envelope_block(count, envelope_wanted, rc.samples_per_tick);
    noise_block(count, noise_wanted);

    for (int k = 0; k < 3; k++) {
        const int v = psg_registers[8 + k];
        const int16_t *level = envelope_amplitude;
        if (!(v & 0x10)) {
            for (int l = 0; l < count; l++) fixed_level[k][l] = int16_t(psg_amplitude[v & 0x0F]);
            level = fixed_level[k];
        }
        const int16_t *gate = (mixer & (8 << k)) ? all_pass.data() : noise_gate;
        tone_block(k, count, out[k], level, gate, rc);
    }
}

void render_run(int count, int16_t *a, int16_t *b, int16_t *c) {
    int16_t *out[3] = {a, b, c};
    const uint32_t step = psg_clock_step;
    // A block keeps both fractions plus its steps below 2^32 and its ticks
    // below block_ticks_max, which bounds the noise shifts.
    const uint64_t by_overflow = ((uint64_t(1) << 32) - psg_tick_length) / step;
    const uint64_t by_ticks = (uint64_t(block_ticks_max - 1) << 20) / step;
    uint64_t block = by_overflow < by_ticks ? by_overflow : by_ticks;
    block = block < 1 ? 1 : block > uint64_t(block_max) ? block_max : block;
    const run_constants rc = {step, int(block), (step + psg_tone_fraction_mask) >> psg_tone_unit_shift,
                              (uint64_t(1) << (32 + psg_tone_unit_shift)) / step, (uint64_t(1) << 52) / step};
    while (count > 0) {
        int n;
        if (count < short_run || (psg_chip.envelope_period != 0 && psg_chip.envelope_counter >= psg_chip.envelope_period)) {
            // A run too short to pay for a block, or an envelope period written
            // below the counter: one sample step at a time.
            int v[3];
            psg_sample_step(v);
            for (int k = 0; k < 3; k++) out[k][0] = int16_t(v[k]);
            n = 1;
        } else {
            n = count < rc.block ? count : rc.block;
            render_block(n, out, rc);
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
}

