// The AY-3-8912 of the Spectrum 128 and the Amstrad CPC. The Z80's writes to the
// chip arrive through psg_log_write, stamped with the T-state of the frame in
// which they happened; once per frame the renderer gives each write its output
// sample (psg_index_log) and steps the chip one sample at a time
// (psg_render_sample), applying every write at its own sample. The frame
// renderer uses psg_render_samples, which gives the same samples block by block.
//
// Time inside the chip runs in 16.16 fixed point of chip clocks: each output
// sample is psg_clock_step clocks long. Tone counters count tone units of 8
// clocks (a square wave flips every period units, so a period p sounds at
// clock / 16p); noise and envelope count ticks of 16 clocks.
#include "psg.h"

#include <array>

#include "cpu.h"
#include "sound.h"

psg_log_entry psg_log[psg_log_capacity];
int psg_log_count = 0;
int psg_log_carried = 0;
uint8_t psg_registers[16];
uint32_t psg_clock_step = 0;

uint32_t tone_period[3] = {1, 1, 1};
uint32_t tone_counter[3];
uint8_t tone_high[3];
uint32_t noise_period = 0;
uint32_t noise_counter = 0;
uint32_t noise_shift = 1;
uint32_t envelope_period = 0;
uint32_t envelope_counter = 0;
uint32_t envelope_step = 0;
uint32_t envelope_level = 15;
uint8_t envelope_cycle_done = 0;
uint8_t envelope_reversed = 0;
uint32_t tick_fraction = 0;
uint32_t tone_fraction = 0;

const int psg_amplitude[16] = {0,    99,   147,  208,  304,  443,  607,  981,
                               1212, 1897, 2528, 3225, 4088, 4926, 6080, 7168};

namespace {

constexpr uint32_t tick_length = 0x100000;      // 16 chip clocks
constexpr int tone_unit_shift = 19;             // 8 chip clocks
constexpr uint32_t tone_fraction_mask = 0x7FFFF;
constexpr double spectrum_clock_16_16 = 1.162215424e11;  // 1773400 Hz x 65536
constexpr double cpc_clock_16_16 = 6.5536e10;            // 1000000 Hz x 65536

int log_next = 0;  // first entry of the log not yet applied

void set_clock(double clock_16_16) {
    psg_clock_step = static_cast<uint32_t>(clock_16_16 / sample_rate);
}

void envelope_restart(int shape) {
    envelope_counter = 0;
    envelope_step = 0;
    envelope_cycle_done = 0;
    envelope_reversed = 0;
    tick_fraction = 0;
    envelope_level = (shape & 4) ? 0 : 15;
}

// One step of the envelope. Shape bits: 3 continue, 2 attack, 1 alternate, 0 hold.
void envelope_advance() {
    const int shape = psg_registers[13];
    const int attack = (shape >> 2) & 1;
    if (!envelope_cycle_done || (shape & 9) == 8) {
        if (attack ^ envelope_reversed) {
            if (envelope_level < 15) envelope_level++;
        } else if (envelope_level > 0) {
            envelope_level--;
        }
    }
    if (++envelope_step < 16) return;
    const uint8_t was_done = envelope_cycle_done;
    envelope_cycle_done = 1;
    if (!(shape & 8)) {
        envelope_level = 0;
    } else if (!(shape & 1)) {
        if (shape & 2) envelope_reversed ^= 1;
        else envelope_level = attack ? 0 : 15;
    } else if ((shape & 2) && !was_done) {
        envelope_level = envelope_level == 0 ? 15 : 0;
    }
    envelope_step = 0;
}

void envelope_tick() {
    envelope_counter++;
    if (envelope_counter < envelope_period) return;
    if (envelope_period == 0) {
        envelope_advance();
        return;
    }
    while (envelope_counter >= envelope_period) {
        envelope_advance();
        envelope_counter -= envelope_period;
    }
}

void noise_shift_once() {
    const uint32_t feedback = (noise_shift ^ (noise_shift >> 2)) & 1;
    noise_shift = (noise_shift >> 1) | (feedback << 16);
}

void noise_advance(uint32_t ticks) {
    noise_counter += ticks;
    while (noise_counter >= noise_period) {
        noise_shift_once();
        if (noise_period == 0) break;
        noise_counter -= noise_period;
    }
}

// Stores a logged byte in its register and carries out what the write does.
void apply_write(int reg, uint8_t value) {
    psg_registers[reg] = value;
    switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        const int k = reg / 2;
        uint32_t period = (psg_registers[2 * k + 1] & 0x0F) * 256u + psg_registers[2 * k];
        if (period == 0) period = 1;
        tone_period[k] = period;
        if (tone_counter[k] >= 2 * period) tone_counter[k] %= 2 * period;
        break;
    }
    case 6:
        noise_period = value & 0x1F;
        noise_counter = 0;
        break;
    case 11: case 12:
        envelope_period = psg_registers[11] + 256u * psg_registers[12];
        break;
    case 13:
        envelope_restart(value);
        break;
    default:  // mixer, volumes and R14 are read where they matter
        break;
    }
}

void apply_due_writes(int l) {
    while (log_next < psg_log_count && psg_log[log_next].sample_index <= l) {
        apply_write(psg_log[log_next].reg, psg_log[log_next].value);
        log_next++;
    }
}

// The chip's defining sample step, once the sample's writes are applied (its
// first part, in psg_render_sample): advances the chip by one sample and gives
// the three channel values.
void sample_step(int out[3]) {
    // 2. Channel levels, from the envelope level before this sample's steps.
    int level[3];
    for (int k = 0; k < 3; k++) {
        const int v = psg_registers[8 + k];
        level[k] = psg_amplitude[(v & 0x10) ? envelope_level : (v & 0x0F)];
    }

    // 3. Ticks of 16 clocks: each one is an envelope tick and a noise tick.
    tick_fraction += psg_clock_step;
    uint32_t ticks = 0;
    while (tick_fraction >= tick_length) {
        envelope_tick();
        tick_fraction -= tick_length;
        ticks++;
    }

    // 4. Whole tone units passing during this sample, the same for all channels.
    const uint32_t units = (tone_fraction + psg_clock_step) >> tone_unit_shift;

    // 5. The channels.
    const int mixer = psg_registers[7];
    const int noise = noise_shift & 1;
    for (int k = 0; k < 3; k++) {
        const int amplitude = level[k];
        const bool tone_on = !(mixer & (1 << k));
        const bool was_high = tone_high[k];
        int value = (!tone_on || was_high) ? amplitude : -amplitude;
        tone_counter[k] += units;
        int edges = 0;
        while (tone_counter[k] >= tone_period[k]) {
            tone_counter[k] -= tone_period[k];
            tone_high[k] ^= 1;
            // The first edge inside the sample: average the square wave over the
            // sample by placing the edge at its fractional position.
            if (edges++ == 0 && tone_on && amplitude != 0 && tone_counter[k] < units) {
                const int c = int(tone_counter[k] * 2 * uint32_t(amplitude) / units);
                value += was_high ? -c : c;
            }
        }
        if (tone_on && edges >= 2) value = -amplitude;  // above half the sample rate
        const bool noise_off = mixer & (8 << k);
        out[k] = (noise_off || noise) ? value : 0;
    }

    // 6. The noise moves on by this sample's ticks.
    noise_advance(ticks);

    // 7. The tone fraction keeps what is left of a tone unit.
    tone_fraction = (tone_fraction + psg_clock_step) & tone_fraction_mask;
}

// ---- The fast renderer ----
//
// Between two writes the registers hold still, and every quantity of the sample
// step is a closed function of the time elapsed: after l samples of a block,
// (tick_fraction + l x step) >> 20 ticks and (tone_fraction + l x step) >> 19
// tone units have passed. So a block of samples is rendered component by
// component: the envelope's amplitude and the noise gate for every sample from
// the ticks before it, then each tone channel in constant stretches between its
// edges, with only the edge samples computed one at a time. Every sample comes
// out exactly as sample_step gives it.

constexpr int block_max = 256;
constexpr int fill_stride = 8;  // runs of a value are stored this many at a time
constexpr int short_run = 8;    // fewer samples than this go through sample_step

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

bool envelope_held() { return envelope_cycle_done && (psg_registers[13] & 9) != 8; }

// Moves the envelope through the block's ticks; fills envelope_amplitude when a
// channel listens to it. A step falls every period ticks (every tick with
// period 0), the first when the counter reaches the period; a sample shows the
// level after the steps of the ticks before it.
void envelope_block(int count, bool wanted, uint64_t samples_per_tick) {
    const uint32_t ticks = ticks_before[count];
    const uint32_t period = envelope_period, start = envelope_counter;  // start < period here
    const uint32_t steps = period ? (start + ticks) / period : ticks;
    envelope_counter = period ? (start + ticks) % period : start + ticks;
    if (envelope_held()) {
        // Once the shape holds, only the step within the cycle moves.
        envelope_step = (envelope_step + steps) & 15;
        if (wanted)
            for (int l = 0; l < count; l++) envelope_amplitude[l] = int16_t(psg_amplitude[envelope_level]);
        return;
    }
    if (!wanted) {
        for (uint32_t m = 0; m < steps; m++) envelope_advance();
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
        for (auto &v : run) v = int16_t(psg_amplitude[envelope_level]);
        for (int i = l; i < end; i += fill_stride)
            for (int j = 0; j < fill_stride; j++) envelope_amplitude[i + j] = run[j];
        l = end;
        if (l == count) break;
        envelope_advance();
        next += len;
    }
    for (; next <= ticks; next += len) envelope_advance();  // steps in the last sample
}

// Moves the noise register through the block; fills noise_gate when a channel
// listens to it. With period 0 the register shifts once every sample, else
// once every period ticks; a sample sees the bit from before its own shifts.
void noise_block(int count, bool wanted) {
    const uint32_t ticks = ticks_before[count];
    const uint32_t period = noise_period, start = noise_counter;  // start < period when period > 0
    const uint32_t shifts = period ? (start + ticks) / period : uint32_t(count);
    noise_counter = period ? start + ticks - shifts * period : start + ticks;
    if (!wanted) {
        noise_shift = noise_steps(noise_shift, shifts);
        return;
    }
    // The register's output, shift by shift: b[n + 17] = b[n] ^ b[n + 2].
    for (int i = 0; i < 17; i++) noise_bits[i] = int16_t(-int((noise_shift >> i) & 1));
    for (uint32_t n = 17; n < shifts + 17; n++) noise_bits[n] = noise_bits[n - 17] ^ noise_bits[n - 15];
    noise_shift = 0;
    for (int i = 0; i < 17; i++) noise_shift |= uint32_t(noise_bits[shifts + i] & 1) << i;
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

// One sample of a sounding tone, edges and all, the way sample_step computes it.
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
    uint32_t counter = tone_counter[k];
    const uint32_t period = tone_period[k];
    uint8_t high = tone_high[k];
    if (psg_registers[7] & (1 << k)) {
        // Tone off: the channel is +level, and the wave runs on unheard.
        fill(out, 0, count, level, gate, 0);
        const uint32_t total = counter + units_before[count];
        const uint32_t edges = total / period;
        tone_counter[k] = total - edges * period;
        tone_high[k] = high ^ uint8_t(edges & 1);
        return;
    }
    if (period < 2 * rc.most_units) {
        // More than one edge in a sample: one sample step at a time.
        for (int l = 0; l < count; l++) {
            const int v = tone_sample(counter, period, high, level[l], units_before[l + 1] - units_before[l]);
            out[l] = int16_t(v & gate[l]);
        }
        tone_counter[k] = counter;
        tone_high[k] = high;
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
    tone_counter[k] = counter;
    tone_high[k] = high;
}

// A block of at most rc.block samples without writes, with the envelope
// counter below its period.
void render_block(int count, int16_t *const out[3], const run_constants &rc) {
    // Both fractions and count steps stay within 32 bits in a block.
    const uint32_t step = rc.step;
    uint32_t ticks = tick_fraction, units = tone_fraction;
    for (int l = 0; l <= count; l++) {
        ticks_before[l] = ticks >> 20;
        units_before[l] = units >> tone_unit_shift;
        ticks += step;
        units += step;
    }
    tick_fraction = (tick_fraction + uint32_t(count) * step) & (tick_length - 1);
    tone_fraction = (tone_fraction + uint32_t(count) * step) & tone_fraction_mask;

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
    const uint64_t by_overflow = ((uint64_t(1) << 32) - tick_length) / step;
    const uint64_t by_ticks = (uint64_t(block_ticks_max - 1) << 20) / step;
    uint64_t block = by_overflow < by_ticks ? by_overflow : by_ticks;
    block = block < 1 ? 1 : block > uint64_t(block_max) ? block_max : block;
    const run_constants rc = {step, int(block), (step + tone_fraction_mask) >> tone_unit_shift,
                              (uint64_t(1) << (32 + tone_unit_shift)) / step, (uint64_t(1) << 52) / step};
    while (count > 0) {
        int n;
        if (count < short_run || (envelope_period != 0 && envelope_counter >= envelope_period)) {
            // A run too short to pay for a block, or an envelope period written
            // below the counter: one sample step at a time.
            int v[3];
            sample_step(v);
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

void reset_for_tune(double clock_16_16) {
    psg_log_count = 0;
    psg_log_carried = 0;
    log_next = 0;
    if (sound_active) {
        for (int reg = 0; reg <= 14; reg++) psg_log[psg_log_count++] = {0, 0, uint8_t(reg), 0};
    }
    for (auto &high : tone_high) high = 0;
    tick_fraction = 0;
    tone_fraction = 0;
    fade_remaining = 0;
    fade_active = 0;
    beeper_level = 0;
    set_clock(clock_16_16);
}

} // namespace

void psg_log_write(int reg, int value, uint64_t stamp) {
    if (!sound_active || reg < 0 || reg > 14) return;
    if (psg_log_count - psg_log_carried >= psg_log_size) return;
    psg_log[psg_log_count++] = {stamp, 0, uint8_t(reg), uint8_t(value)};
}

void psg_reset_spectrum() { reset_for_tune(spectrum_clock_16_16); }
void psg_reset_cpc() { reset_for_tune(cpc_clock_16_16); }

void psg_open() {
    noise_period = noise_counter = 0;
    envelope_period = envelope_counter = envelope_step = 0;
    tick_fraction = tone_fraction = 0;
    for (int k = 0; k < 3; k++) {
        tone_high[k] = 0;
        tone_counter[k] = 0;
        tone_period[k] = 1;
    }
    set_clock(spectrum_clock_16_16);
    psg_log_count = psg_log_carried = log_next = 0;
}

void psg_reset() {
    psg_open();
    for (auto &r : psg_registers) r = 0;
    noise_shift = 1;
    envelope_level = 15;
    envelope_cycle_done = 0;
    envelope_reversed = 0;
    psg_clock_step = 0;
}

void psg_index_log() {
    const uint64_t scale = 50 * frame_tstates;
    for (int i = 0; i < psg_log_count; i++) {
        uint64_t index = uint64_t(sample_rate) * psg_log[i].tstates / scale;
        psg_log[i].sample_index = uint16_t(index > 0xFFFF ? 0xFFFF : index);
    }
    log_next = 0;
}

void psg_render_sample(int l, int out[3]) {
    apply_due_writes(l);
    sample_step(out);
}

void psg_render_samples(int first, int count, int16_t *a, int16_t *b, int16_t *c) {
    const int end = first + count;
    for (int l = first; l < end;) {
        apply_due_writes(l);
        int stop = end;
        if (log_next < psg_log_count && psg_log[log_next].sample_index < end) stop = psg_log[log_next].sample_index;
        const int done = l - first;
        render_run(stop - l, a + done, b + done, c + done);
        l = stop;
    }
}

void psg_end_frame() {
    const int carried = psg_log_count - log_next;
    for (int i = 0; i < carried; i++) {
        psg_log[i] = psg_log[log_next + i];
        psg_log[i].tstates = 0;
    }
    psg_log_count = psg_log_carried = carried;
    log_next = 0;
}
