// The frame renderer: owns the sound output and builds one frame of samples per
// 1/50 s of emulated time. The Spectrum beeper's edges are noted with their
// T-state as the Z80 makes them (beeper_set_level, called from the port
// decoding); at the frame end sound_render_frame writes the beeper into the
// frame, every edge weighted by where it falls inside its sample, then adds the
// three AY channels in mono, plain stereo or with each channel placed by a
// short delay between the two sides, tests the frame for silence and applies
// the fade-out in the same pass, and hands the frame to the audio output.
#include "sound.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu.h"
#include "dsp.h"
#include "options.h"
#include "psg.h"

int sample_rate = 44100;
int frame_samples = 882;
int sound_active = 0;
int ay_stereo = 1;
int beeper_level = 0;
int fade_active = 0;
int fade_total = 0;
int fade_remaining = 0;
int last_frame_value = -1;
int stereo_delay = 0;
int16_t *frame_buffer = nullptr;

namespace {

constexpr int beeper_high = 10240;
constexpr int beeper_span = 2 * beeper_high;  // weight of a whole sample at the low level

int beeper_edge_sample = -1;
int beeper_fill_pos = 0;
int beeper_edge_weight = 0;

// The edges of the frame not yet written, in the order the Z80 made them: the
// T-state of each and the level it changes to. The level the first one starts
// from is the one the frame was filled with so far.
struct beeper_edge {
    uint64_t tstates;
    int level;
};
constexpr int beeper_batch_size = 4096;  // more than a frame holds at one OUT every 11 T-states
beeper_edge beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_fill_level = 0;  // the level before the first edge of the batch

// The pseudo-stereo ring echoes the beeper about 11 ms later on the other side.
int *pseudo_ring = nullptr;
int pseudo_ring_len = 0;
int pseudo_ring_pos = 0;

// The AY channels of the frame, each behind the last stereo_delay values of the
// frame before: a channel placed on one side reaches the other side that many
// samples late, read from the same array stereo_delay values earlier.
int16_t *channel_buffer[3] = {nullptr, nullptr, nullptr};
// The fade's multiplier m for each sample of the frame, in three 16-bit parts:
// m = part[0] + part[1] 2^16 + part[2] 2^32.
uint16_t *fade_part[3] = {nullptr, nullptr, nullptr};
int channel_history = 0;  // stereo_delay with ay_stereo, else 0
int channel_offset[3];

int channels() { return stereo ? 2 : 1; }

int clamp_beeper(int v) { return v < -beeper_high ? -beeper_high : v > beeper_high ? beeper_high : v; }

void beeper_write(int i, int v) {
    if (!stereo) {
        frame_buffer[i] = int16_t(v);
    } else if (!beeper_pseudo_stereo) {
        frame_buffer[2 * i] = frame_buffer[2 * i + 1] = int16_t(v);
    } else {
        const int d = pseudo_ring[pseudo_ring_pos];
        frame_buffer[2 * i] = int16_t(clamp_beeper((v - d) / 2));
        frame_buffer[2 * i + 1] = int16_t(clamp_beeper((v + d) / 2));
        pseudo_ring[pseudo_ring_pos] = v;
        if (++pseudo_ring_pos == pseudo_ring_len) pseudo_ring_pos = 0;
    }
}

void beeper_fill(int from, int to, int level) {
    const int16_t v = int16_t(level);
    if (!stereo) {
        for (int i = from; i < to; i++) frame_buffer[i] = v;
    } else if (!beeper_pseudo_stereo) {
        for (int i = 2 * from; i < 2 * to; i++) frame_buffer[i] = v;
    } else {
        for (int i = from; i < to; i++) beeper_write(i, level);
    }
}

// x / d for a divisor d of 2 or more, by a multiplication with m = ceil(2^64 / d):
// m = 2^64 / d + e with 0 <= e < 1, so x m / 2^64 = x / d + x e / 2^64, and while
// x d < 2^64 the excess x e / 2^64 stays below 1/d, too little to carry the
// quotient past the next whole number (the fraction of x / d is at most 1 - 1/d).
struct exact_divider {
    uint64_t m;
    uint64_t x_limit;  // x up to this value divides exactly
};

exact_divider make_divider(uint64_t d) { return {UINT64_MAX / d + 1, UINT64_MAX / d}; }

uint64_t divide(uint64_t x, const exact_divider &by) {
    return uint64_t((static_cast<unsigned __int128>(x) * by.m) >> 64);
}

// Writes the batch's edges into the frame: each one fills the frame up to its
// sample with the level before it and gives its own sample the average level
// over that sample. The sample is e = t n / T (n samples in a frame of T
// T-states) and the edge's place in it f = t n 20480 / T - 20480 e; since
// t n / T is the whole part of (t n 20480 / T) / 20480, one quotient gives both.
void beeper_write_batch() {
    const uint64_t per_edge = uint64_t(frame_samples) * beeper_span;
    const uint64_t frame_length = frame_tstates;
    const exact_divider by_frame = make_divider(frame_length > 1 ? frame_length : 2);
    const uint64_t tstates_limit = frame_length > 1 ? by_frame.x_limit / per_edge : 0;
    for (int i = 0; i < beeper_batch_count; i++) {
        const beeper_edge &edge = beeper_batch[i];
        const uint64_t scaled = edge.tstates * uint64_t(frame_samples);
        uint64_t e64, within;
        if (edge.tstates <= tstates_limit) {
            const uint64_t place = divide(edge.tstates * per_edge, by_frame);
            e64 = place / beeper_span;
            within = place - e64 * beeper_span;
        } else {  // beyond any frame a tune can make: the plain quotients
            e64 = scaled / frame_length;
            within = scaled * beeper_span / frame_length - e64 * beeper_span;
        }
        const int e = e64 > uint64_t(frame_samples) ? frame_samples : int(e64);
        const int f = int(within);
        const bool fall = edge.level < 0;
        if (e == beeper_edge_sample) beeper_edge_weight += fall ? beeper_span - f : f - beeper_span;
        else beeper_edge_weight = fall ? beeper_span - f : f;
        beeper_fill(beeper_fill_pos, e < frame_samples ? e : frame_samples, beeper_fill_level);
        if (e < frame_samples) beeper_write(e, beeper_high - beeper_edge_weight);
        beeper_edge_sample = e;
        beeper_fill_pos = e + 1;
        beeper_fill_level = edge.level;
    }
    beeper_batch_count = 0;
}

void free_buffers() {
    std::free(frame_buffer);
    std::free(pseudo_ring);
    std::free(channel_buffer[0]);
    std::free(fade_part[0]);
    fade_part[0] = fade_part[1] = fade_part[2] = nullptr;
    frame_buffer = nullptr;
    pseudo_ring = nullptr;
    channel_buffer[0] = channel_buffer[1] = channel_buffer[2] = nullptr;
}

// Sizes every buffer from the granted rate; 0 when memory runs out.
int allocate_buffers() {
    frame_buffer = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * size_t(frame_samples) * channels()));
    pseudo_ring_len = sample_rate / 88 > 0 ? sample_rate / 88 : 1;
    pseudo_ring = static_cast<int *>(std::malloc(sizeof(int) * size_t(pseudo_ring_len)));
    stereo_delay = sample_rate * (narrow_stereo ? 3 : 6) / 8000;
    channel_history = ay_stereo ? stereo_delay : 0;
    const size_t channel_len = size_t(channel_history) + size_t(frame_samples);
    channel_buffer[0] = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * 3 * channel_len));
    if (channel_buffer[0]) {
        channel_buffer[1] = channel_buffer[0] + channel_len;
        channel_buffer[2] = channel_buffer[1] + channel_len;
    }
    fade_part[0] = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * 3 * size_t(frame_samples)));
    if (fade_part[0]) {
        fade_part[1] = fade_part[0] + frame_samples;
        fade_part[2] = fade_part[1] + frame_samples;
    }
    return frame_buffer && pseudo_ring && channel_buffer[0] && fade_part[0];
}

// The frame's AY channels as each side hears them, and what the pass over the
// frame learns for the silence test.
struct mix_sources {
    const int16_t *left[3];
    const int16_t *right[3];
    int first;    // the frame's first value before the fade
    int differs;  // non-zero once a value differs from the first
};

// v (remaining >> 4) / (total >> 4), truncated towards zero, as (|v| m) >> 42
// with m = ceil(r 2^42 / t) for r = remaining >> 4 and t = total >> 4, r <= t
// < 2^27. Exact: m = r 2^42 / t + e with 0 <= e < 1, so |v| m / 2^42 exceeds
// |v| r / t by less than |v| / 2^42 <= 2^-27 < 1/t, and the fraction of |v| r / t
// is a multiple of 1/t no larger than 1 - 1/t. |v| <= 2^15 and m <= 2^42 keep
// the product below 2^57.
constexpr int fade_shift = 42;

int16_t fade_scale(int v, uint64_t m) {
    const int sign = v >> 31;
    const uint64_t magnitude = uint64_t((v ^ sign) - sign);
    const int scaled = int((magnitude * m) >> fade_shift);
    return int16_t((scaled ^ sign) - sign);
}

uint64_t fade_multiplier(int l) {
    return fade_part[0][l] | uint64_t(fade_part[1][l]) << 16 | uint64_t(fade_part[2][l]) << 32;
}

// Adds the AY channels to the beeper for samples from..to-1, notes for the
// silence test whether any value differs from the frame's first, and scales
// each sample by its fade multiplier when fading.
template <int per_sample, bool fading>
void mix_range(mix_sources &mix, int from, int to) {
    int16_t *out = frame_buffer;
    const int first = mix.first;
    int differs = 0;
    for (int l = from; l < to; l++) {
        const int16_t left = int16_t(out[per_sample * l] + mix.left[0][l] + mix.left[1][l] + mix.left[2][l]);
        differs |= left ^ first;
        out[per_sample * l] = fading ? fade_scale(left, fade_multiplier(l)) : left;
        if constexpr (per_sample == 2) {
            const int16_t right = int16_t(out[2 * l + 1] + mix.right[0][l] + mix.right[1][l] + mix.right[2][l]);
            differs |= right ^ first;
            out[2 * l + 1] = fading ? fade_scale(right, fade_multiplier(l)) : right;
        }
    }
    mix.differs |= differs;
}

#if defined(__SSE2__)
// The fade's scale on eight values at once, the same (|v| m) >> 42 in 16-bit
// pieces: with x = |v| and m = m2 2^32 + m1 2^16 + m0,
//   a = (x m0) >> 16,  A = (x m1 + a) >> 16 = (x (m mod 2^32)) >> 32,
//   (x m) >> 42 = (x m2 + A) >> 10,
// each sum of two 16-bit halves carrying into the high half. A stays below
// 2^15 and x m2 + A below 2^25, so the result is (high half << 6) + (low half >> 10).
__m128i fade_scale8(__m128i v, __m128i m0, __m128i m1, __m128i m2) {
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));  // unsigned order by signed compares
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i x = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i a = _mm_mulhi_epu16(x, m0);
    const __m128i p_low = _mm_mullo_epi16(x, m1);
    const __m128i p_sum = _mm_add_epi16(p_low, a);
    const __m128i p_carry = _mm_cmpgt_epi16(_mm_xor_si128(p_low, bias), _mm_xor_si128(p_sum, bias));
    const __m128i high_a = _mm_sub_epi16(_mm_mulhi_epu16(x, m1), p_carry);
    const __m128i q_low = _mm_mullo_epi16(x, m2);
    const __m128i q_sum = _mm_add_epi16(q_low, high_a);
    const __m128i q_carry = _mm_cmpgt_epi16(_mm_xor_si128(q_low, bias), _mm_xor_si128(q_sum, bias));
    const __m128i q_high = _mm_sub_epi16(_mm_mulhi_epu16(x, m2), q_carry);
    const __m128i scaled = _mm_or_si128(_mm_slli_epi16(q_high, 6), _mm_srli_epi16(q_sum, 10));
    return _mm_sub_epi16(_mm_xor_si128(scaled, sign), sign);
}

__m128i load8(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
__m128i load8(const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
void store8(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The same as mix_range over the whole frame, eight samples at a time.
template <int per_sample, bool fading>
void mix_all(mix_sources &mix) {
    const int n = frame_samples;
    const int whole = n & ~7;
    const __m128i first = _mm_set1_epi16(int16_t(mix.first));
    __m128i differs = _mm_setzero_si128();
    int16_t *out = frame_buffer;
    auto side = [](const int16_t *const src[3], int l) {
        return _mm_add_epi16(_mm_add_epi16(load8(src[0] + l), load8(src[1] + l)), load8(src[2] + l));
    };
    for (int l = 0; l < whole; l += 8) {
        __m128i m0 = _mm_setzero_si128(), m1 = m0, m2 = m0;
        if constexpr (fading) {
            m0 = load8(fade_part[0] + l);
            m1 = load8(fade_part[1] + l);
            m2 = load8(fade_part[2] + l);
        }
        if constexpr (per_sample == 1) {
            const __m128i v = _mm_add_epi16(load8(out + l), side(mix.left, l));
            differs = _mm_or_si128(differs, _mm_xor_si128(v, first));
            store8(out + l, fading ? fade_scale8(v, m0, m1, m2) : v);
        } else {
            const __m128i left = side(mix.left, l), right = side(mix.right, l);
            const __m128i v0 = _mm_add_epi16(load8(out + 2 * l), _mm_unpacklo_epi16(left, right));
            const __m128i v1 = _mm_add_epi16(load8(out + 2 * l + 8), _mm_unpackhi_epi16(left, right));
            differs = _mm_or_si128(differs, _mm_or_si128(_mm_xor_si128(v0, first), _mm_xor_si128(v1, first)));
            if constexpr (fading) {
                store8(out + 2 * l, fade_scale8(v0, _mm_unpacklo_epi16(m0, m0), _mm_unpacklo_epi16(m1, m1),
                                                _mm_unpacklo_epi16(m2, m2)));
                store8(out + 2 * l + 8, fade_scale8(v1, _mm_unpackhi_epi16(m0, m0), _mm_unpackhi_epi16(m1, m1),
                                                    _mm_unpackhi_epi16(m2, m2)));
            } else {
                store8(out + 2 * l, v0);
                store8(out + 2 * l + 8, v1);
            }
        }
    }
    mix.differs |= _mm_movemask_epi8(_mm_cmpeq_epi16(differs, _mm_setzero_si128())) != 0xFFFF;
    mix_range<per_sample, fading>(mix, whole, n);
}
#else
template <int per_sample, bool fading>
void mix_all(mix_sources &mix) {
    mix_range<per_sample, fading>(mix, 0, frame_samples);
}
#endif

// The whole frame in one pass, fading if a fade runs. The fade counts
// fade_remaining down by one before each sample and stops it at 0 when the
// fade runs out in mid-frame (at a rate that is no multiple of 50): below 0
// the scale would turn the rest of the frame over instead of silencing it.
// The scale changes once every 16 samples, when remaining >> 4 steps down by
// one; m follows it by subtracting 2^42 / t from its quotient and remainder.
template <int per_sample>
void mix_frame(mix_sources &mix, bool fading) {
    const int n = frame_samples;
    if (!fading) {
        mix_all<per_sample, false>(mix);
        return;
    }
    const uint64_t t = uint64_t(fade_total >> 4);
    int remaining = fade_remaining;
    if (t == 0) {
        for (uint16_t *part : fade_part) std::memset(part, 0, sizeof(uint16_t) * size_t(n));
        mix_all<per_sample, true>(mix);
        fade_remaining = remaining > n ? remaining - n : 0;
        return;
    }
    const uint64_t whole = uint64_t(1) << fade_shift;
    const uint64_t step_quotient = whole / t, step_rest = whole % t;
    uint64_t r = uint64_t(remaining > 0 ? remaining - 1 : 0) >> 4;  // r 2^42 = quotient t + rest
    uint64_t quotient = r * step_quotient + r * step_rest / t, rest = r * step_rest % t;
    for (int j = 0; j < n;) {
        const int next = remaining > 0 ? remaining - 1 : 0;  // fade_remaining at sample j
        const int left = n - j;
        const int group = r == 0 ? left : (next & 15) + 1 < left ? (next & 15) + 1 : left;
        const uint64_t m = quotient + (rest != 0);
        for (int l = j; l < j + group; l++) {
            fade_part[0][l] = uint16_t(m);
            fade_part[1][l] = uint16_t(m >> 16);
            fade_part[2][l] = uint16_t(m >> 32);
        }
        j += group;
        remaining = next - (group - 1) > 0 ? next - (group - 1) : 0;
        if (r > 0) {
            r--;
            quotient -= step_quotient;
            if (rest < step_rest) {
                rest += t;
                quotient--;
            }
            rest -= step_rest;
        }
    }
    fade_remaining = remaining;
    mix_all<per_sample, true>(mix);
}

// Adds the frame's AY channels to the beeper already in the frame, tests the
// frame for silence and fades it; true when the frame was silent.
bool finish_frame() {
    const int h = channel_history;
    const int16_t *now[3] = {channel_buffer[0] + h, channel_buffer[1] + h, channel_buffer[2] + h};
    mix_sources mix{};
    // A negative offset places the channel left: its right copy comes late.
    for (int k = 0; k < 3; k++) {
        mix.left[k] = ay_stereo && channel_offset[k] > 0 ? channel_buffer[k] : now[k];
        mix.right[k] = ay_stereo && channel_offset[k] < 0 ? channel_buffer[k] : now[k];
    }
    const int per_sample = channels();
    const int last = frame_samples - 1;
    const int16_t *const *last_side = per_sample == 2 ? mix.right : mix.left;
    mix.first = int16_t(frame_buffer[0] + mix.left[0][0] + mix.left[1][0] + mix.left[2][0]);
    const int last_value = int16_t(frame_buffer[per_sample * last + per_sample - 1] + last_side[0][last] +
                                   last_side[1][last] + last_side[2][last]);
    const bool fading = fade_active && fade_remaining > 0;
    if (per_sample == 2) mix_frame<2>(mix, fading);
    else mix_frame<1>(mix, fading);
    for (int k = 0; k < 3; k++)
        std::memmove(channel_buffer[k], channel_buffer[k] + frame_samples, sizeof(int16_t) * size_t(h));

    bool silent = mix.first == last_frame_value && mix.differs == 0;
    last_frame_value = last_value;
    if (fade_active && !fading) {
        std::memset(frame_buffer, 0, sizeof(int16_t) * size_t(frame_samples) * size_t(per_sample));
        silent = true;
    }
    return silent;
}

} // namespace

int sound_open() {
    if (!dsp_open(&sample_rate, &stereo)) return 0;
    if (!stereo) {
        ay_stereo = 0;
        beeper_pseudo_stereo = 0;
    }
    sound_active = 1;
    frame_samples = sample_rate / 50;
    if (frame_samples < 1 || !allocate_buffers()) {
        free_buffers();
        dsp_close();
        sound_active = 0;
        return 0;
    }
    beeper_level = beeper_fill_level = 0;
    beeper_batch_count = 0;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    psg_open();
    for (int i = 0; i < pseudo_ring_len; i++) pseudo_ring[i] = 0;
    pseudo_ring_pos = 0;
    for (int16_t *channel : channel_buffer) std::memset(channel, 0, sizeof(int16_t) * size_t(channel_history));
    channel_offset[0] = -stereo_delay;
    channel_offset[1] = abc_stereo ? 0 : stereo_delay;
    channel_offset[2] = abc_stereo ? stereo_delay : 0;
    return 1;
}

void sound_close() {
    if (!sound_active) return;
    free_buffers();
    dsp_close();
    sound_active = 0;
}

void sound_reset() {
    sound_close();
    sample_rate = 44100;
    frame_samples = sample_rate / 50;
    ay_stereo = 1;
    beeper_level = beeper_fill_level = 0;
    beeper_batch_count = 0;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    beeper_edge_weight = 0;
    fade_active = fade_total = fade_remaining = 0;
    last_frame_value = -1;
    stereo_delay = 0;
    pseudo_ring_len = pseudo_ring_pos = 0;
    channel_history = 0;
}

void beeper_set_level(int bit) {
    if (!sound_active) return;
    const int level = bit ? -beeper_high : beeper_high;
    if (level == beeper_level) return;
    if (beeper_batch_count == beeper_batch_size) beeper_write_batch();
    beeper_batch[beeper_batch_count++] = {tstates, level};
    beeper_level = level;
}

int sound_render_frame(int write_it) {
    if (!sound_active) return 0;
    beeper_write_batch();
    beeper_fill(beeper_fill_pos, frame_samples, beeper_level);

    psg_index_log();
    const int h = channel_history;
    psg_render_samples(0, frame_samples, channel_buffer[0] + h, channel_buffer[1] + h, channel_buffer[2] + h);
    const bool silent = finish_frame();
    if (write_it) dsp_write(frame_buffer, frame_samples * channels());

    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    beeper_fill_level = beeper_level;
    psg_end_frame();
    return silent ? 0 : 1;
}

void sound_reset_tune() {
    // The edges so far were made at the old level: they go into the frame first.
    if (sound_active) beeper_write_batch();
    fade_remaining = 0;
    fade_active = 0;
    beeper_level = beeper_fill_level = 0;
}

void sound_start_fade(int seconds) {
    fade_active = 1;
    const int64_t total = int64_t(seconds) * sample_rate;
    fade_total = fade_remaining = total < 0 ? 0 : total > INT32_MAX ? INT32_MAX : int(total);
}
