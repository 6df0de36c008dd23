// The AY-3-8912 of the Spectrum 128 and the Amstrad CPC. The Z80's writes to the
// chip arrive through psg_log_write, stamped with the T-state of the frame in
// which they happened; once per frame the renderer gives each write its output
// sample (psg_index_log) and steps the chip one sample at a time
// (psg_render_sample), applying every write at its own sample. The frame
// renderer uses psg_render_samples (psg_render.cpp), which gives the same
// samples block by block.
//
// Time inside the chip runs in 16.16 fixed point of chip clocks: each output
// sample is psg_clock_step clocks long. Tone counters count tone units of 8
// clocks (a square wave flips every period units, so a period p sounds at
// clock / 16p); noise and envelope count ticks of 16 clocks.
#include "psg.h"

#include <algorithm>
#include <bit>

#include "cpu.h"
#include "machine.h"
#include "sound.h"

psg_log_entry psg_log[psg_log_capacity];
int psg_log_count = 0;
int psg_log_carried = 0;
uint8_t psg_registers[16];
uint32_t psg_clock_step = 0;
uint32_t psg_clock_hz = 1773400;
uint32_t psg_envelope_pending = 0;

// The chip at program start.
constexpr psg_chip_state chip_at_start = {
    .tone_period = {1, 1, 1}, .tone_counter = {}, .tone_high = {}, .noise_period = 0, .noise_counter = 0,
    .noise_shift = 1, .envelope_period = 0, .envelope_counter = 0, .envelope_step = 0,
    .envelope_level = psg_envelope_levels[0][0], .tick_fraction = 0, .tone_fraction = 0};
psg_chip_state psg_chip = chip_at_start;

const int psg_amplitude[16] = {0,    99,   147,  208,  304,  443,  607,  981,
                               1212, 1897, 2528, 3225, 4088, 4926, 6080, 7168};

namespace {

constexpr double spectrum_clock_16_16 = 1.162215424e11;  // 1773400 Hz x 65536
constexpr double cpc_clock_16_16 = 6.5536e10;            // 1000000 Hz x 65536

int log_next = 0;  // first entry of the log not yet applied
// psg_log_count at which the log is full: psg_log_size past the carried
// entries while the output is open, 0 while it is closed, so that one
// comparison drops the write of a full log and of a closed output alike.
int log_end = 0;

void set_log_end() { log_end = sound_active ? psg_log_carried + psg_log_size : 0; }

void set_clock(double clock_16_16) {
    psg_clock_step = static_cast<uint32_t>(clock_16_16 / sample_rate);
    psg_clock_hz = static_cast<uint32_t>(clock_16_16 / 65536);
}

// Out of line, as the tone counter's wrap below: the rare effects stay out of
// the loop that applies a sample's writes.
[[gnu::noinline]] void envelope_restart(int shape) {
    psg_chip.envelope_counter = 0;
    psg_chip.envelope_step = 0;
    psg_chip.tick_fraction = 0;
    psg_chip.envelope_level = psg_envelope_levels[shape & 15][0];
}

} // namespace

// psg_envelope_advance n times over: the steps since the shape was written,
// folded into the table's 32 as the shape goes on after its last.
void psg_envelope_advance_by(uint32_t n) {
    const int shape = psg_registers[13] & 15;
    psg_chip.envelope_step = psg_envelope_fold(uint64_t(psg_chip.envelope_step) + n, shape);
    psg_chip.envelope_level = psg_envelope_levels[shape][psg_chip.envelope_step];
}

namespace {

void envelope_tick() {
    psg_chip.envelope_counter++;
    if (psg_chip.envelope_counter < psg_chip.envelope_period) return;
    if (psg_chip.envelope_period == 0) {
        psg_envelope_advance();
        return;
    }
    while (psg_chip.envelope_counter >= psg_chip.envelope_period) {
        psg_envelope_advance();
        psg_chip.envelope_counter -= psg_chip.envelope_period;
    }
}

void noise_shift_once() {
    const uint32_t feedback = (psg_chip.noise_shift ^ (psg_chip.noise_shift >> 2)) & 1;
    psg_chip.noise_shift = (psg_chip.noise_shift >> 1) | (feedback << 16);
}

void noise_advance(uint32_t ticks) {
    psg_chip.noise_counter += ticks;
    while (psg_chip.noise_counter >= psg_chip.noise_period) {
        noise_shift_once();
        if (psg_chip.noise_period == 0) break;
        psg_chip.noise_counter -= psg_chip.noise_period;
    }
}

// A tone period written below the channel's counter, which then wraps; rare,
// as a tune's periods change little from one write to the next.
[[gnu::noinline]] void tone_counter_wrap(int k, uint32_t period) { psg_chip.tone_counter[k] %= 2 * period; }

// Stores a logged byte in its register and carries out what the write does.
// The tone periods, the most written, are told apart first.
inline void apply_write(int reg, uint8_t value) {
    psg_registers[reg] = value;
    if (reg < 6) {
        const unsigned k = unsigned(reg) >> 1;
        uint32_t period = (psg_registers[2 * k + 1] & 0x0Fu) << 8 | psg_registers[2 * k];
        if (period == 0) period = 1;
        psg_chip.tone_period[k] = period;
        if (psg_chip.tone_counter[k] >= 2 * period) tone_counter_wrap(int(k), period);
        return;
    }
    switch (reg) {
    case 6:
        psg_chip.noise_period = value & 0x1F;
        psg_chip.noise_counter = 0;
        break;
    case 11: case 12:
        psg_chip.envelope_period = psg_registers[11] + 256u * psg_registers[12];
        break;
    case 13:
        psg_envelope_pending = 0;
        envelope_restart(value);
        break;
    default:  // mixer, volumes and R14 are read where they matter
        break;
    }
}

} // namespace

int psg_apply_due_writes(int l) {
    const psg_log_entry *entry = psg_log + log_next;
    const psg_log_entry *const end = psg_log + psg_log_count;
    for (; entry < end && entry->sample_index <= l; entry++) apply_write(entry->reg, entry->value);
    log_next = int(entry - psg_log);
    return entry < end ? entry->sample_index : 0x10000;
}

// The chip's defining sample step, once the sample's writes are applied (its
// first part, in psg_render_sample): advances the chip by one sample and gives
// the three channel values.
void psg_sample_step(int out[3]) {
    // 2. Channel levels, from the envelope level before this sample's steps.
    int level[3];
    for (int k = 0; k < 3; k++) {
        const int v = psg_registers[8 + k];
        level[k] = psg_amplitude[(v & 0x10) ? psg_chip.envelope_level : (v & 0x0F)];
    }

    // 3. Ticks of 16 clocks: each one is an envelope tick and a noise tick.
    psg_chip.tick_fraction += psg_clock_step;
    uint32_t ticks = 0;
    while (psg_chip.tick_fraction >= psg_tick_length) {
        envelope_tick();
        psg_chip.tick_fraction -= psg_tick_length;
        ticks++;
    }

    // 4. Whole tone units passing during this sample, the same for all channels.
    const uint32_t units = (psg_chip.tone_fraction + psg_clock_step) >> psg_tone_unit_shift;

    // 5. The channels.
    const int mixer = psg_registers[7];
    const int noise = psg_chip.noise_shift & 1;
    for (int k = 0; k < 3; k++) {
        const int amplitude = level[k];
        const bool tone_on = !(mixer & (1 << k));
        const bool was_high = psg_chip.tone_high[k];
        int value = (!tone_on || was_high) ? amplitude : -amplitude;
        psg_chip.tone_counter[k] += units;
        int edges = 0;
        while (psg_chip.tone_counter[k] >= psg_chip.tone_period[k]) {
            psg_chip.tone_counter[k] -= psg_chip.tone_period[k];
            psg_chip.tone_high[k] ^= 1;
            // The first edge inside the sample: average the square wave over the
            // sample by placing the edge at its fractional position.
            if (edges++ == 0 && tone_on && amplitude != 0 && psg_chip.tone_counter[k] < units) {
                const int c = int(psg_chip.tone_counter[k] * 2 * uint32_t(amplitude) / units);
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
    psg_chip.tone_fraction = (psg_chip.tone_fraction + psg_clock_step) & psg_tone_fraction_mask;
}

namespace {

void reset_for_tune(double clock_16_16) {
    psg_log_count = 0;
    psg_log_carried = 0;
    log_next = 0;
    set_log_end();
    if (sound_active) {
        for (int reg = 0; reg <= 14; reg++) psg_log[psg_log_count++] = {0, 0, uint8_t(reg), 0};
    }
    // The waves start low and the fractions empty; the queued zero writes
    // reset the rest at the next frame's first sample.
    for (auto &high : psg_chip.tone_high) high = 0;
    psg_chip.tick_fraction = 0;
    psg_chip.tone_fraction = 0;
    sound_reset_tune();
    set_clock(clock_16_16);
}

} // namespace

// The entry's sample_index is left to psg_index_log.
void psg_log_write(int reg, int value, uint64_t stamp) {
    if (unsigned(reg) > 14 || psg_log_count >= log_end) return;
    psg_log_entry &entry = psg_log[psg_log_count++];
    entry.tstates = stamp;
    entry.reg = uint8_t(reg);
    entry.value = uint8_t(value);
}

void psg_reset_spectrum() { reset_for_tune(spectrum_clock_16_16); }
void psg_reset_cpc() { reset_for_tune(cpc_clock_16_16); }

void psg_output_opened() {
    // Every counter and period as at program start, except that the noise
    // register and the envelope's level run on (until the zero writes queued
    // at a track's start write the shape again, before its first sample).
    const psg_chip_state kept = psg_chip;
    psg_chip = chip_at_start;
    psg_chip.noise_shift = kept.noise_shift;
    psg_chip.envelope_level = kept.envelope_level;
    set_clock(spectrum_clock_16_16);
    psg_log_count = psg_log_carried = log_next = 0;
    set_log_end();
}

void psg_output_closed() { set_log_end(); }

void psg_reset() {
    psg_chip = chip_at_start;
    psg_envelope_pending = 0;
    for (auto &r : psg_registers) r = 0;
    psg_clock_step = 0;
    psg_clock_hz = 1773400;
    psg_log_count = psg_log_carried = log_next = 0;
    set_log_end();
}

psg_scale psg_scale_for(uint64_t k, uint64_t d, uint64_t most) {
    psg_scale c;
    if (d == 0 || most == 0 || most > (UINT64_MAX >> 1) / d) return c;  // d most < 2^63: s <= 63
    const int s = int(std::bit_width(d * most));
    const unsigned __int128 m = (static_cast<unsigned __int128>(k) << s) / d + 1;
    if (m >> 64) return c;
    c.m = uint64_t(m);
    c.s = s;
    c.limit = std::min(most, UINT64_MAX / c.m);
    return c;
}

namespace {

// The frame length and the rate that index_scale was made for.
uint64_t index_frame_length = 0;
int index_rate = 0;
// sample_rate t / (50 frame_tstates) for t up to two frames, and no further
// than the quotient fits the 16 bits of sample_index.
psg_scale index_scale;

// A write stamped beyond index_scale's limit: through the exact 128-bit
// reciprocal, or the plain quotient in 128 bits beyond any frame a tune can
// make (the rate and the stamp have 64 bits each, their product 128), held
// at the largest sample_index.
[[gnu::noinline]] uint16_t index_far(uint64_t t) {
    const unsigned __int128 scale = static_cast<unsigned __int128>(frames_per_second) * frame_tstates;
    const uint64_t rate = uint64_t(sample_rate);
    if (!(scale >> 64)) {
        const psg_divider by_frame = psg_divider_for(uint64_t(scale));
        if (t <= by_frame.x_limit / rate) return uint16_t(std::min<uint64_t>(psg_divide(rate * t, by_frame), 0xFFFF));
    }
    const unsigned __int128 index = static_cast<unsigned __int128>(rate) * t / scale;
    return uint16_t(index > 0xFFFF ? 0xFFFF : index);
}

[[gnu::noinline]] void index_scale_for_frame() {
    index_frame_length = frame_tstates;
    index_rate = sample_rate;
    const uint64_t rate = uint64_t(sample_rate), scale = uint64_t(frames_per_second) * frame_tstates;
    uint64_t most = 0;
    if (rate > 0 && frame_tstates < (uint64_t(1) << 32))
        most = std::min(2 * frame_tstates, uint64_t((static_cast<unsigned __int128>(0xFFFF) * scale) / rate));
    index_scale = psg_scale_for(rate, scale, most);
}

} // namespace

void psg_index_log() {
    if (frame_tstates != index_frame_length || sample_rate != index_rate) index_scale_for_frame();
    const psg_scale c = index_scale;
    psg_log_entry *const end = psg_log + psg_log_count;
    for (psg_log_entry *entry = psg_log; entry < end; entry++) {
        const uint64_t t = entry->tstates;
        entry->sample_index = t <= c.limit ? uint16_t(psg_scale_apply(t, c)) : index_far(t);
    }
    log_next = 0;
}

void psg_render_sample(int l, int out[3]) {
    psg_apply_due_writes(l);
    psg_sample_step(out);
}

void psg_end_frame() {
    const int carried = psg_log_count - log_next;
    for (int i = 0; i < carried; i++) {
        psg_log[i] = psg_log[log_next + i];
        psg_log[i].tstates = 0;
    }
    psg_log_count = psg_log_carried = carried;
    log_next = 0;
    set_log_end();
}
