// The frame renderer: owns the sound output and builds one frame of samples per
// 1/50 s of emulated time. The Spectrum beeper's edges are noted with their
// T-state as the Z80 makes them (beeper_set_level, called from the port
// decoding); at the frame end sound_render_frame writes the beeper into the
// frame, every edge weighted by where it falls inside its sample, then adds the
// three AY channels in mono, plain stereo or with each channel placed by a
// short delay between the two sides, tests the frame for silence and applies
// the fade-out in the same pass, and hands the frame to the audio output.
#include "sound.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu.h"
#include "dsp.h"
#include "machine.h"
#include "options.h"
#include "outfile.h"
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
unsigned sound_muted_voices = 0;
int sound_beeper_edges = 0;
uint64_t beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_batch_room = 0;

namespace {

constexpr int beeper_span = 2 * beeper_high;  // weight of a whole sample at the low level
// The beeper writes whole 16-byte rows ahead of the edges (beeper_edges_near),
// and the mix a group of eight samples that reaches past the frame's end
// (mix_extra_group): the frame buffer holds this many values past the end.
constexpr int frame_slack = 16;

int beeper_edge_sample = -1;
int beeper_fill_pos = 0;
int beeper_edge_weight = 0;
int beeper_fill_level = 0;  // the level before the first edge of the batch
int beeper_frame_edges = 0;  // the edges of the frame written so far

// The pseudo-stereo ring echoes the beeper about 11 ms later on the other side.
int *pseudo_ring = nullptr;
int pseudo_ring_len = 0;
int pseudo_ring_pos = 0;

// The AY channels of the frame, each behind the last stereo_delay values of the
// frame before: a channel placed on one side reaches the other side that many
// samples late, read from the same array stereo_delay values earlier.
int16_t *channel_buffer[3] = {nullptr, nullptr, nullptr};
int16_t *channel_block = nullptr;  // the three arrays' one allocation
// The beeper's part of a frame with edges, kept while the frame is mixed more
// than once (a voice muted).
int16_t *beeper_frame = nullptr;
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
        // The ring in runs up to its end: each value of the run meets the
        // echo of the one a ring's length before it, then takes its place.
        int16_t *out = frame_buffer + 2 * from;
        for (int left = to - from; left > 0;) {
            int *const ring = pseudo_ring + pseudo_ring_pos;
            const int run = left < pseudo_ring_len - pseudo_ring_pos ? left : pseudo_ring_len - pseudo_ring_pos;
            for (int j = 0; j < run; j++) {
                const int d = ring[j];
                out[2 * j] = int16_t(clamp_beeper((level - d) / 2));
                out[2 * j + 1] = int16_t(clamp_beeper((level + d) / 2));
                ring[j] = level;
            }
            out += 2 * run;
            left -= run;
            pseudo_ring_pos += run;
            if (pseudo_ring_pos == pseudo_ring_len) pseudo_ring_pos = 0;
        }
    }
}

// Where an edge at T-state t falls: sample e = t n / T (n samples in a frame of
// T T-states) and its place inside it f = t n 20480 / T - 20480 e, in 1/20480
// of a sample. Since t n / T is the whole part of (t n 20480 / T) / 20480, the
// one quotient p = t K / T with K = 20480 n gives both, as a multiplication
// (psg_scale) for every t up to 2 T (the frame and then some). The limit also
// keeps p within 32 bits, for e and f in 32-bit arithmetic; an edge past it,
// or any edge of a frame too long for the multiplication, takes
// beeper_place_far.
using beeper_clock = psg_scale;

beeper_clock beeper_clock_for(uint64_t n, uint64_t frame_length) {
    if (frame_length < 2 || n > (uint64_t(1) << 24)) return {};
    const uint64_t k = n * beeper_span;
    beeper_clock c = psg_scale_for(k, frame_length, 2 * frame_length);
    if (c.limit > 0) c.limit = std::min(c.limit, UINT32_MAX * frame_length / (k ? k : 1));  // T below 2^31
    return c;
}

// p for an edge within the clock's limit.
uint32_t beeper_place_near(uint64_t t, uint64_t m, int s) { return uint32_t((t * m) >> s); }

struct beeper_place {
    uint64_t sample;
    int within;
};

// An edge beyond beeper_clock's limit: p through the exact 128-bit reciprocal
// while t K stays below what it covers, else p as the plain quotient in 128
// bits (an edge far past any frame a tune can make: t has 64 bits, K 46), e
// and f following from it as from the near one; e is held at 2^64 - 1.
[[gnu::noinline]] beeper_place beeper_place_far(uint64_t t) {
    const uint64_t per_edge = uint64_t(frame_samples) * beeper_span;
    const uint64_t frame_length = frame_tstates;
    if (frame_length > 1) {
        const psg_divider by_frame = psg_divider_for(frame_length);
        if (t <= by_frame.x_limit / per_edge) {
            const uint64_t place = psg_divide(t * per_edge, by_frame);
            return {place / beeper_span, int(place % beeper_span)};
        }
    }
    const unsigned __int128 place = static_cast<unsigned __int128>(t) * per_edge / frame_length;
    const unsigned __int128 sample = place / beeper_span;
    return {sample >> 64 ? UINT64_MAX : uint64_t(sample), int(place % beeper_span)};
}

// The beeper's progress through the frame while a batch is written.
struct beeper_run {
    int edge_sample, fill_pos, weight;
    int fill_level;  // the level before the next edge
};

// One edge at any T-state into any frame, as the machine does it: it fills the
// frame up to its sample with the level before it and gives its own sample the
// average level over that sample. An edge inside the sample of the one before
// adds its part to that sample's weight; the first edge of a sample sets the
// weight as if the sample had started at the level the edge leaves (as the
// first edge after a reset to 0 counts it).
void beeper_edge_any(beeper_run &run, const beeper_clock &clock, uint64_t t, bool fall) {
    const int n = frame_samples;
    int e, f;
    if (t <= clock.limit) {
        const uint32_t place = beeper_place_near(t, clock.m, clock.s);
        e = int(place / beeper_span);
        f = int(place % beeper_span);
    } else {
        const beeper_place far = beeper_place_far(t);
        e = far.sample > uint64_t(n) ? n : int(far.sample);
        f = far.within;
    }
    if (e > n) e = n;
    if (e == run.edge_sample) run.weight += fall ? beeper_span - f : f - beeper_span;
    else run.weight = fall ? beeper_span - f : f;
    const int end = e < n ? e : n;
    beeper_fill(run.fill_pos, end, run.fill_level);
    if (e < n) beeper_write(e, beeper_high - run.weight);
    run.edge_sample = e;
    run.fill_pos = e + 1;
    run.fill_level = fall ? -beeper_high : beeper_high;
}

// beeper_edge_any for the edges of a mono frame (1) or a plain stereo one (2)
// from edge i on, while they alternate from a level of +10240 or -10240 and
// fall within the reach of the clock; gives the index of the first edge it
// leaves. The edge is a fall when `fall`, and the next one the other way.
//
// The fill goes in rows of 16 bytes from beeper_fill_pos on, the last one
// reaching past the edge's sample, which the edge then writes itself. What
// lies past the new beeper_fill_pos is written again before the frame is read,
// by the next edge or the frame's end, and no row reaches past the frame's
// slack: the fill starts at most one sample past the frame.
template <int plain_channels>
int beeper_edges_near(beeper_run &run, const beeper_clock &clock, int i, bool fall) {
    constexpr int row = 8;  // values in a row of 16 bytes
    constexpr int samples_per_row = row / plain_channels;
    using row_t = int16_t[row];
    row_t high_row, low_row;
    for (int c = 0; c < row; c++) high_row[c] = beeper_high, low_row[c] = -beeper_high;
    const std::ptrdiff_t n = frame_samples;
    const uint64_t *next = beeper_batch + i;
    const uint64_t *const end = beeper_batch + beeper_batch_count;
    int16_t *const out = frame_buffer;
    const uint64_t m = clock.m, limit = clock.limit;
    const int shift = clock.s;
    std::ptrdiff_t edge_sample = run.edge_sample, fill_pos = run.fill_pos;
    int weight = run.weight;
    // One edge of known direction; false when it lies beyond the clock.
    auto edge = [&](const bool falls) {
        const uint64_t t = *next;
        if (t > limit) return false;
        const uint32_t place = beeper_place_near(t, m, shift);
        std::ptrdiff_t e = place / beeper_span;
        const int f = int(place % beeper_span);
        if (e > n) e = n;
        const int part = falls ? beeper_span - f : f - beeper_span;
        weight = e == edge_sample ? weight + part : falls ? part : f;
        const row_t &fill = falls ? high_row : low_row;
        std::memcpy(out + plain_channels * fill_pos, fill, sizeof fill);
        for (std::ptrdiff_t j = fill_pos + samples_per_row; j < e; j += samples_per_row)
            std::memcpy(out + plain_channels * j, fill, sizeof fill);
        const int16_t v = int16_t(beeper_high - weight);
        if constexpr (plain_channels == 2) {
            const uint32_t both = uint16_t(v) * 0x10001u;  // the value on each side at once
            std::memcpy(out + 2 * e, &both, sizeof both);
        } else {
            out[e] = v;
        }
        edge_sample = e;
        fill_pos = e + 1;
        next++;
        return true;
    };
    if (!fall && next < end && edge(false)) fall = true;
    if (fall)
        while (next < end && edge(true) && next < end && edge(false)) {}
    run.edge_sample = int(edge_sample), run.fill_pos = int(fill_pos), run.weight = weight;
    return int(next - beeper_batch);
}

// Writes the batch's edges into the frame, for a mono frame (1), a plain
// stereo one (2) or any (0, one by one through beeper_fill and beeper_write).
// The levels alternate and the last is beeper_level: the first edge falls
// when an odd count ends low or an even one ends high.
template <int plain_channels>
void beeper_write_edges() {
    const int count = beeper_batch_count;
    const beeper_clock clock = beeper_clock_for(uint64_t(frame_samples), frame_tstates);
    beeper_run run = {beeper_edge_sample, beeper_fill_pos, beeper_edge_weight, beeper_fill_level};
    const bool first_falls = (count & 1) == (beeper_level < 0);
    for (int i = 0; i < count;) {
        const bool fall = ((i & 1) == 0) == first_falls;
        if constexpr (plain_channels > 0) {
            const int stop = run.fill_level != 0 ? beeper_edges_near<plain_channels>(run, clock, i, fall) : i;
            if (stop > i) {
                const bool last_fell = (((stop - 1) & 1) == 0) == first_falls;
                run.fill_level = last_fell ? -beeper_high : beeper_high;
                i = stop;
                continue;
            }
        }
        beeper_edge_any(run, clock, beeper_batch[i], fall);
        i++;
    }
    beeper_edge_sample = run.edge_sample, beeper_fill_pos = run.fill_pos, beeper_edge_weight = run.weight;
    beeper_fill_level = run.fill_level;
    beeper_batch_count = 0;
}

void beeper_write_batch() {
    if (beeper_batch_count == 0) return;  // most frames of most tunes
    beeper_frame_edges += beeper_batch_count;
    if (!stereo) beeper_write_edges<1>();
    else if (!beeper_pseudo_stereo) beeper_write_edges<2>();
    else beeper_write_edges<0>();
}

void free_buffers() {
    std::free(frame_buffer);
    std::free(pseudo_ring);
    std::free(channel_block);
    std::free(beeper_frame);
    frame_buffer = nullptr;
    pseudo_ring = nullptr;
    channel_block = nullptr;
    beeper_frame = nullptr;
    channel_buffer[0] = channel_buffer[1] = channel_buffer[2] = nullptr;
}

// Room for count values of 16 bits in whole rows of 16 bytes, starting on a row.
int16_t *allocate_rows(size_t count) {
    constexpr size_t row = 8;
    return static_cast<int16_t *>(std::aligned_alloc(16, sizeof(int16_t) * ((count + row - 1) / row * row)));
}

// Sizes every buffer from the granted rate; 0 when memory runs out. The frame
// and each channel's frame (past its history) start on a row of 16 bytes, for
// the mix's aligned loads; each channel keeps a row of slack past its frame
// for the history's copy in whole rows (keep_history) and the mix's last group
// (mix_extra_group). All start at 0, the slack too.
int allocate_buffers() {
    const size_t frame_values = size_t(frame_samples) * size_t(channels()) + frame_slack;
    frame_buffer = allocate_rows(frame_values);
    if (frame_buffer) std::memset(frame_buffer, 0, sizeof(int16_t) * frame_values);
    beeper_frame = allocate_rows(frame_values);
    pseudo_ring_len = sample_rate / 88 > 0 ? sample_rate / 88 : 1;
    pseudo_ring = static_cast<int *>(std::malloc(sizeof(int) * size_t(pseudo_ring_len)));
    stereo_delay = sample_rate * (narrow_stereo ? 3 : 6) / 8000;
    channel_history = ay_stereo ? stereo_delay : 0;
    const size_t lead = size_t(-channel_history) & 7;  // values before the history, to the row
    const size_t channel_len = (lead + size_t(channel_history) + size_t(frame_samples) + 7) / 8 * 8 + 8;
    channel_block = allocate_rows(3 * channel_len);
    if (channel_block) {
        std::memset(channel_block, 0, sizeof(int16_t) * 3 * channel_len);
        for (int k = 0; k < 3; k++) channel_buffer[k] = channel_block + size_t(k) * channel_len + lead;
    }
    return frame_buffer && beeper_frame && pseudo_ring && channel_block;
}

// The last channel_history values of each channel's frame become the history
// before the next frame. In whole rows of eight values: the last row reaches
// past the history into the frame, which the next frame writes again, and
// reads past the frame into the slack. A row never reads what an earlier row
// wrote: the frame holds at least 26 samples whenever there is a history
// (6 / 8000 of the rate is 1 from 1334 Hz on, a frame 1/50 of it).
void keep_history() {
    const int h = channel_history, n = frame_samples;
    if (h == 0) return;
#if defined(__SSE2__)
    for (int i = 0; i < h; i += 8) {
        for (int16_t *channel : channel_buffer)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(channel + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(channel + n + i)));
    }
#else
    for (int16_t *channel : channel_buffer) std::memmove(channel, channel + n, sizeof(int16_t) * size_t(h));
#endif
}

// How the frame's two sides hear the AY: one side only (mono), both the same
// sum (plain stereo, or placement without a delay), or each channel placed.
enum class mix_layout { mono, same, placed };

template <mix_layout layout>
constexpr int values_per_sample = layout == mix_layout::mono ? 1 : 2;

// Where a value's beeper part comes from: the frame, into which the beeper's
// edges went; its one level of a frame without edges (a flat frame), which the
// mix adds itself; or nowhere, in a flat frame at level 0.
enum class mix_beeper { frame, level, none };

// The frame's AY channels as each side hears them. Channel A is placed left
// and one of B and C sits in the middle, heard at once on both sides: each
// side adds that one and its own copies of the other two.
struct mix_channels {
    const int16_t *both;      // the channel both sides hear at once
    const int16_t *left[2];   // the other two as the left side (or the mono frame) hears them
    const int16_t *right[2];  // and as the right side does
};

// Which voices a pass over the frame leaves out of it: none; some of the AY
// channels, the beeper heard; or the beeper, with or without channels.
enum class mix_mute { none, channels, beeper };

// The beeper as the frame hears it.
template <mix_beeper beeper, mix_mute mute>
constexpr mix_beeper heard_beeper = mute == mix_mute::beeper ? mix_beeper::none : beeper;

// What a pass over the frame mixes, and what it learns for the silence test.
// The test hears every voice (`all` and the beeper); the frame gets the voices
// heard, every one unless some are muted: a muted channel's values are
// selected away by its mask of 0. Only with voices muted are the masks and
// `packed` set.
struct mix_sources {
    mix_channels all;
    // The channels heard again, packed for a pass that reads nothing muted:
    // the middle one in `both` when heard, then those of the other two that
    // are heard, `pairs` of them, in left[0] and right[0] on.
    mix_channels packed;
    bool packed_both;
    int pairs;
    int16_t mask[3];  // -1 for a channel heard, 0 for a muted one: both, left[0] and right[0], left[1] and right[1]
    bool flat;          // the beeper holds one level all frame and is not in the frame yet
    int level;          // that level
    bool beeper_heard;  // the beeper is in the frame
    int first;          // the frame's first value before the fade, every voice heard
    int differs;        // non-zero once a value of every voice differs from the first
};

// The beeper's value i of the frame (both sides of a sample in stereo).
int16_t beeper_value(const mix_sources &mix, int i) { return mix.flat ? int16_t(mix.level) : frame_buffer[i]; }

// The value of sample l on one side (the right one when `right`) with every
// voice, before the fade, in a frame of per_sample values a sample.
int16_t mix_value(const mix_sources &mix, int per_sample, int l, bool right) {
    const int16_t *const *side = right ? mix.all.right : mix.all.left;
    return int16_t(beeper_value(mix, per_sample * l + right) + mix.all.both[l] + side[0][l] + side[1][l]);
}

// v (remaining >> 4) / (total >> 4), truncated towards zero, for |v| = x up
// to 2^15, with r = remaining >> 4 and t = total >> 4, r <= t. Write
// x r / t = k + j / t with 0 <= j <= t - 1; k is wanted.
//
// Fades of the player's lengths (t below 2^16, 20 s up to 52 kHz) take s = 32:
// k = (x m + 2^16) >> 32 with m = floor(r 2^32 / t), held at 2^32 - 1 when
// r = t, so that m fits in 32 bits. Then m / 2^32 = r / t - d with
// 0 <= d <= 2^-32, and y = (x m + 2^16) / 2^32 = k + j / t - x d + 2^-16: at
// least k, as x d <= 2^-17, and below k + 1 - 1/t + 2^-16 <= k + 1, as t < 2^16.
// The added 2^16 is what the eight-value form below takes for free.
//
// The longest fades (t below 2^27, as fade_total stays below 2^31) take
// s = 42: k = (x m) >> 42 with m = ceil(r 2^42 / t) = r 2^42 / t + e,
// 0 <= e < 1, so that x m / 2^42 exceeds x r / t by less than x / 2^42 < 1/t,
// and j / t is no larger than 1 - 1/t; m goes up to 2^42, the product to 2^57.
constexpr int fade_shift_short = 32;
constexpr int fade_shift_long = 42;
constexpr uint64_t fade_short_most = (uint64_t(1) << 32) - 1;

template <int shift>
int16_t fade_scale(int v, uint64_t m) {
    const int sign = v >> 31;
    const uint64_t magnitude = uint64_t((v ^ sign) - sign);
    const uint64_t rounding = shift == fade_shift_short ? uint64_t(1) << 16 : 0;
    const int scaled = int((magnitude * m + rounding) >> shift);
    return int16_t((scaled ^ sign) - sign);
}

// The fade's multiplier m as r steps down: r 2^s = quotient t + rest, and
// each step takes 2^s = step_quotient t + step_rest off.
struct fade_ratio {
    uint64_t quotient, rest;
    uint64_t t, step_quotient, step_rest;
};

template <int shift>
uint64_t multiplier(const fade_ratio &f) {
    if constexpr (shift == fade_shift_short) return f.quotient < fade_short_most ? f.quotient : fade_short_most;
    else return f.quotient + (f.rest != 0);
}

// The same for a scale below 1 (r < t), whose quotient needs no holding.
template <int shift>
uint64_t multiplier_below_one(const fade_ratio &f) {
    if constexpr (shift == fade_shift_short) return f.quotient;
    else return multiplier<shift>(f);
}

// The scale where the last faded frame left it, for the next frame to go on
// from without the divisions that start a scale. Its t also decides s.
struct fade_place {
    fade_ratio scale;
    uint64_t r;
};
fade_place fade_kept = {{0, 0, 0, 0, 0}, 0};

// The scale at r (r 2^s = quotient t + rest), from where the last frame left
// it when it left it there.
template <int shift>
fade_ratio fade_ratio_at(uint64_t r, uint64_t t) {
    if (fade_kept.r == r && fade_kept.scale.t == t) return fade_kept.scale;
    const uint64_t whole = uint64_t(1) << shift, step_rest = whole % t;
    return {r * (whole / t) + r * step_rest / t, r * step_rest % t, t, whole / t, step_rest};
}

void scale_down(fade_ratio &f) {
    f.quotient -= f.step_quotient;
    if (f.rest < f.step_rest) {
        f.rest += f.t;
        f.quotient--;
    }
    f.rest -= f.step_rest;
}

// Adds the AY channels to the beeper for samples from..to-1, notes for the
// silence test whether any value differs from the frame's first, and scales
// the values by the fade's multiplier m when fading (shift non-zero). With
// voices muted (`muted`) the test hears every voice and the frame gets the
// voices heard.
template <mix_layout layout, int shift, bool muted>
void mix_range(mix_sources &mix, int from, int to, uint64_t m) {
    constexpr int per_sample = values_per_sample<layout>;
    int16_t *out = frame_buffer;
    const int first = mix.first;
    int differs = 0;
    auto put = [&](int i, int every, int heard) {
        const int16_t v = int16_t(beeper_value(mix, i) + every);
        differs |= v ^ first;
        const int16_t h = muted ? int16_t((mix.beeper_heard ? beeper_value(mix, i) : 0) + heard) : v;
        out[i] = shift ? fade_scale<shift>(h, m) : h;
    };
    const mix_channels &c = mix.all;
    auto side = [&](int l, bool right) {
        const int16_t *const *s = right ? c.right : c.left;
        return c.both[l] + s[0][l] + s[1][l];
    };
    auto heard_side = [&](int l, bool right) {
        const int16_t *const *s = right ? c.right : c.left;
        return (c.both[l] & mix.mask[0]) + (s[0][l] & mix.mask[1]) + (s[1][l] & mix.mask[2]);
    };
    for (int l = from; l < to; l++) {
        const int left = side(l, false);
        const int heard_left = muted ? heard_side(l, false) : left;
        put(per_sample * l, left, heard_left);
        if constexpr (per_sample == 2) {
            if constexpr (layout == mix_layout::same) put(2 * l + 1, left, heard_left);
            else put(2 * l + 1, side(l, true), muted ? heard_side(l, true) : 0);
        }
    }
    mix.differs |= differs;
}

#if defined(__SSE2__)
// The fade's scale on eight values at once, the same quotient as fade_scale in
// 16-bit pieces of x = |v| and m.
struct fade_parts {
    __m128i m0, m1, m2;  // m = m2 2^32 + m1 2^16 + m0
};

// Each piece spread from its lane of m over all eight.
fade_parts fade_split(uint64_t m) {
    const __m128i pieces = _mm_set_epi64x(0, int64_t(m));
    auto spread = [&](auto lane) {
        const __m128i four = _mm_shufflelo_epi16(pieces, decltype(lane)::value * 0x55);
        return _mm_unpacklo_epi64(four, four);
    };
    return {spread(std::integral_constant<int, 0>{}), spread(std::integral_constant<int, 1>{}),
            spread(std::integral_constant<int, 2>{})};
}

// The high half of a 32-bit sum whose low half came out as `sum` from adding to
// `low`: the given high half, plus one if that addition carried (compared as
// unsigned by moving both past the sign).
__m128i carry_into(__m128i high, __m128i low, __m128i sum) {
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    return _mm_sub_epi16(high, _mm_cmpgt_epi16(_mm_xor_si128(low, bias), _mm_xor_si128(sum, bias)));
}

// s = 32: x m + 2^16 = (x m1 + a + 1) 2^16 + b with x m0 = a 2^16 + b and
// b < 2^16, so k = (x m1 + a + 1) >> 16: the high half of x m1 plus the carry
// out of its low half + a + 1, which is bit 15 of their rounded average.
// s = 42: a = (x m0) >> 16; A = x m1 + a = (x (m mod 2^32)) >> 16, below
// 2^31, and A >> 16 = (x (m mod 2^32)) >> 32, below 2^15; B = x m2 + (A >> 16),
// below 2^26; (x m) >> 42 = B >> 10.
template <int shift>
__m128i fade_scale8(__m128i v, const fade_parts &m) {
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i x = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const __m128i a = _mm_mulhi_epu16(x, m.m0);
    const __m128i a_low = _mm_mullo_epi16(x, m.m1);
    const __m128i a_high = _mm_mulhi_epu16(x, m.m1);
    __m128i scaled;
    if constexpr (shift == fade_shift_short) {
        scaled = _mm_add_epi16(a_high, _mm_srli_epi16(_mm_avg_epu16(a_low, a), 15));
    } else {
        const __m128i a_sum = _mm_add_epi16(a_low, a);
        const __m128i a_top = carry_into(a_high, a_low, a_sum);
        const __m128i b_low = _mm_mullo_epi16(x, m.m2);
        const __m128i b_sum = _mm_add_epi16(b_low, a_top);
        const __m128i b_high = carry_into(_mm_mulhi_epu16(x, m.m2), b_low, b_sum);
        scaled = _mm_or_si128(_mm_slli_epi16(b_high, 6), _mm_srli_epi16(b_sum, 10));
    }
    return _mm_sub_epi16(_mm_xor_si128(scaled, sign), sign);
}

__m128i load8(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
void store8(int16_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// Eight values on a row of 16 bytes, which an addition may take straight from memory.
__m128i load_row(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }

// What the vector passes hold all through a range: the frame's first value for
// the silence test, the beeper's level of a flat frame, and the masks that
// take muted channels out (mix_sources), eight times each.
struct mix_fill {
    __m128i first, level;
    __m128i mask[3];
};

template <mix_mute mute>
mix_fill mix_fill_of(const mix_sources &mix) {
    mix_fill fill{_mm_set1_epi16(int16_t(mix.first)), _mm_set1_epi16(int16_t(mix.level)), {}};
    if constexpr (mute != mix_mute::none)
        for (int s = 0; s < 3; s++) fill.mask[s] = _mm_set1_epi16(mix.mask[s]);
    return fill;
}

// mix_range on the eight samples from l, noting in `differs` the bits in which
// a value differs from the first while the silence test still watches (test).
// A flat frame's level goes into the middle channel, which both sides hear.
// With `rows`, l is a multiple of eight and every source heard at once lies on
// rows of 16 bytes, as the frame does (allocate_buffers); only a placed
// channel's late copy is read off the rows.
template <mix_layout layout, int shift, mix_beeper beeper, bool test, bool rows>
[[gnu::always_inline]] inline void mix8(const mix_channels &mix, int l, const fade_parts &m, const mix_fill &fill,
                                        __m128i &differs) {
    int16_t *out = frame_buffer;
    auto now = [](const int16_t *p) { return rows ? load_row(p) : load8(p); };
    auto put = [&](int i, __m128i ay) {
        const __m128i v = beeper == mix_beeper::frame ? _mm_add_epi16(now(out + i), ay) : ay;
        if constexpr (test) differs = _mm_or_si128(differs, _mm_xor_si128(v, fill.first));
        store8(out + i, shift ? fade_scale8<shift>(v, m) : v);
    };
    constexpr bool placed = layout == mix_layout::placed;
    __m128i middle = now(mix.both + l);
    if constexpr (beeper == mix_beeper::level) middle = _mm_add_epi16(middle, fill.level);
    const __m128i late_left = placed ? load8(mix.left[1] + l) : now(mix.left[1] + l);
    const __m128i left = _mm_add_epi16(_mm_add_epi16(late_left, middle), now(mix.left[0] + l));
    if constexpr (layout == mix_layout::mono) {
        put(l, left);
    } else {
        const __m128i late_right = load8(mix.right[0] + l);
        const __m128i right =
            layout == mix_layout::same ? left : _mm_add_epi16(_mm_add_epi16(late_right, middle), now(mix.right[1] + l));
        put(2 * l, _mm_unpacklo_epi16(left, right));
        put(2 * l + 8, _mm_unpackhi_epi16(left, right));
    }
}

// mix8 with voices muted, in one pass: each source is read once, the frame
// gets the sum of the voices heard, a muted channel's values selected away by
// its mask and the beeper as `heard` has it, and while the silence test
// watches (test) it adds every voice.
template <mix_layout layout, int shift, mix_beeper beeper, mix_beeper heard, bool test, bool rows>
[[gnu::always_inline]] inline void mix8_split(const mix_channels &mix, int l, const fade_parts &m,
                                              const mix_fill &fill, __m128i &differs) {
    int16_t *out = frame_buffer;
    auto now = [](const int16_t *p) { return rows ? load_row(p) : load8(p); };
    auto put = [&](int i, __m128i every, __m128i ay) {
        const bool read = beeper == mix_beeper::frame && (test || heard == mix_beeper::frame);
        const __m128i b = read ? now(out + i) : _mm_setzero_si128();
        const __m128i v = beeper == mix_beeper::frame ? _mm_add_epi16(b, every) : every;
        if constexpr (test) differs = _mm_or_si128(differs, _mm_xor_si128(v, fill.first));
        const __m128i h = heard == mix_beeper::frame ? _mm_add_epi16(b, ay) : ay;
        store8(out + i, shift ? fade_scale8<shift>(h, m) : h);
    };
    constexpr bool placed = layout == mix_layout::placed;
    const __m128i both = now(mix.both + l);
    const __m128i middle = beeper == mix_beeper::level ? _mm_add_epi16(both, fill.level) : both;
    __m128i heard_middle = _mm_and_si128(both, fill.mask[0]);
    if constexpr (heard == mix_beeper::level) heard_middle = _mm_add_epi16(heard_middle, fill.level);
    const __m128i late_left = placed ? load8(mix.left[1] + l) : now(mix.left[1] + l);
    const __m128i near_left = now(mix.left[0] + l);
    const __m128i left = _mm_add_epi16(_mm_add_epi16(late_left, middle), near_left);
    const __m128i heard_left = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(late_left, fill.mask[2]), heard_middle),
                                             _mm_and_si128(near_left, fill.mask[1]));
    if constexpr (layout == mix_layout::mono) {
        put(l, left, heard_left);
    } else if constexpr (layout == mix_layout::same) {
        put(2 * l, _mm_unpacklo_epi16(left, left), _mm_unpacklo_epi16(heard_left, heard_left));
        put(2 * l + 8, _mm_unpackhi_epi16(left, left), _mm_unpackhi_epi16(heard_left, heard_left));
    } else {
        const __m128i late_right = load8(mix.right[0] + l);
        const __m128i near_right = now(mix.right[1] + l);
        const __m128i right = _mm_add_epi16(_mm_add_epi16(late_right, middle), near_right);
        const __m128i heard_right = _mm_add_epi16(
            _mm_add_epi16(_mm_and_si128(late_right, fill.mask[1]), heard_middle), _mm_and_si128(near_right, fill.mask[2]));
        put(2 * l, _mm_unpacklo_epi16(left, right), _mm_unpacklo_epi16(heard_left, heard_right));
        put(2 * l + 8, _mm_unpackhi_epi16(left, right), _mm_unpackhi_epi16(heard_left, heard_right));
    }
}

// Eight samples from l: while the silence test watches (test), every voice for
// the test and the voices heard for the frame; after it the voices heard alone.
template <mix_layout layout, int shift, mix_beeper beeper, mix_mute mute, bool test, bool rows>
[[gnu::always_inline]] inline void mix8_of(const mix_sources &mix, int l, const fade_parts &m, const mix_fill &fill,
                                           __m128i &differs) {
    if constexpr (mute == mix_mute::none) mix8<layout, shift, beeper, test, rows>(mix.all, l, m, fill, differs);
    else mix8_split<layout, shift, beeper, heard_beeper<beeper, mute>, test, rows>(mix.all, l, m, fill, differs);
}

// The voices heard of eight samples from l, once the silence test has done:
// only the channels heard are read, those of `packed` (the middle one if
// `both`, then `pairs` of the other two), and the beeper as `heard` has it.
// With `rows` the middle channel and the frame are read as mix8 reads them; a
// pair may be late on either side, and is read off the rows.
template <mix_layout layout, int shift, mix_beeper heard, bool both, int pairs, bool rows>
[[gnu::always_inline]] inline void mix8_packed(const mix_channels &packed, int l, const fade_parts &m,
                                               const mix_fill &fill) {
    int16_t *out = frame_buffer;
    auto now = [](const int16_t *p) { return rows ? load_row(p) : load8(p); };
    auto put = [&](int i, __m128i ay) {
        const __m128i v = heard == mix_beeper::frame ? _mm_add_epi16(now(out + i), ay) : ay;
        store8(out + i, shift ? fade_scale8<shift>(v, m) : v);
    };
    __m128i middle = both ? now(packed.both + l) : _mm_setzero_si128();
    if constexpr (heard == mix_beeper::level) middle = _mm_add_epi16(middle, fill.level);
    __m128i left = middle, right = middle;
    for (int k = 0; k < pairs; k++) left = _mm_add_epi16(left, load8(packed.left[k] + l));
    if constexpr (layout == mix_layout::mono) {
        put(l, left);
        return;
    }
    if constexpr (layout == mix_layout::same) right = left;
    else
        for (int k = 0; k < pairs; k++) right = _mm_add_epi16(right, load8(packed.right[k] + l));
    put(2 * l, _mm_unpacklo_epi16(left, right));
    put(2 * l + 8, _mm_unpackhi_epi16(left, right));
}

// run(both, pairs) with the shape of the packed channels (mix_sources) as
// constants, for mix8_packed; gives what run gives.
template <class Run>
int mix_packed_shape(const mix_sources &mix, Run &&run) {
    using std::false_type, std::true_type, std::integral_constant;
    switch (mix.pairs + 3 * mix.packed_both) {
    case 0: return run(false_type{}, integral_constant<int, 0>{});
    case 1: return run(false_type{}, integral_constant<int, 1>{});
    case 2: return run(false_type{}, integral_constant<int, 2>{});
    case 3: return run(true_type{}, integral_constant<int, 0>{});
    case 4: return run(true_type{}, integral_constant<int, 1>{});
    default: return run(true_type{}, integral_constant<int, 2>{});
    }
}

bool any_differs(__m128i differs) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(differs, _mm_setzero_si128())) != 0xFFFF;
}

// Where the samples after a range's whole groups of eight can go as one more
// group of eight, or -1. Each value of a flat frame comes from the channels
// alone, so there the group may end at `to` over values already written
// (writing them again the same), or reach past `to` into samples that a later
// range of the frame writes again (the ranges of a frame go from first to
// last). In any frame a range that ends the frame may reach past its end into
// the slack of the frame and of the channels (allocate_buffers), which nothing
// reads; but not while the silence test watches (`testing`), which must not
// see the slack.
int mix_extra_group(int from, int whole, int to, bool flat, bool testing) {
    const int n = frame_samples;
    if (whole == to) return -1;
    if (flat && to - from >= 8) return to - 8;
    if (flat && to < n && from + 8 <= n) return from;
    return to == n && !testing ? whole : -1;
}

// mix_range eight samples at a time, the rest one by one or as one more group
// of eight. The silence test watches the values only until one differs, looked
// at every 32 samples; after it the groups go two at a time, with only the
// voices heard (reading only those: mix8_packed).
// With `rows`, from is a multiple of eight (mix8).
template <mix_layout layout, int shift, mix_beeper beeper, mix_mute mute, bool rows = false>
void mix_vector(mix_sources &mix, int from, int to, uint64_t multiplier) {
    constexpr bool flat = beeper != mix_beeper::frame;
    const int whole = from + ((to - from) & ~7);
    const mix_fill fill = mix_fill_of<mute>(mix);
    const fade_parts m = fade_split(multiplier);
    const mix_sources src = mix;
    __m128i differs = _mm_setzero_si128();
    int l = from;
    if (!mix.differs) {
        while (l < whole && !any_differs(differs)) {
            // With voices muted the test costs more than the pass after it: it looks after every eight.
            constexpr int span = mute == mix_mute::none ? 32 : 8;
            const int stop = whole - l > span ? l + span : whole;
            for (; l < stop; l += 8) mix8_of<layout, shift, beeper, mute, true, rows>(src, l, m, fill, differs);
        }
        mix.differs = any_differs(differs);
    }
    if constexpr (mute != mix_mute::none) {
        // The sources are copied first: the frame's stores may alias anything
        // in memory, and the copies stay in registers.
        l = mix_packed_shape(mix, [&, l](auto both, auto pairs) {
            const mix_channels packed = mix.packed;
            const mix_fill levels = fill;
            int at = l;
            auto group = [&](int g) {
                mix8_packed<layout, shift, heard_beeper<beeper, mute>, both(), pairs(), rows>(packed, g, m, levels);
            };
            for (const int pairs_end = whole - 15; at < pairs_end; at += 16) group(at), group(at + 8);
            if (at < whole) group(at), at += 8;
            return at;
        });
    } else {
        for (const int pairs_end = whole - 15; l < pairs_end; l += 16) {
            mix8_of<layout, shift, beeper, mute, false, rows>(src, l, m, fill, differs);
            mix8_of<layout, shift, beeper, mute, false, rows>(src, l + 8, m, fill, differs);
        }
        if (l < whole) mix8_of<layout, shift, beeper, mute, false, rows>(src, l, m, fill, differs);
    }
    const int extra = mix_extra_group(from, whole, to, flat, !mix.differs);
    if (extra < 0) {
        mix_range<layout, shift, mute != mix_mute::none>(mix, whole, to, multiplier);
    } else if (!mix.differs) {
        mix8_of<layout, shift, beeper, mute, true, false>(src, extra, m, fill, differs);
        mix.differs = any_differs(differs);
    } else {
        mix8_of<layout, shift, beeper, mute, false, false>(src, extra, m, fill, differs);
    }
}

// Whole groups of 16 samples from `from` on, each at its own multiplier,
// stepped down from m(r) as in mix_fading, r below t; gives the sample after
// the last. The silence test watches the groups until one differs.
template <mix_layout layout, int shift, mix_beeper beeper, mix_mute mute>
int mix_groups(mix_sources &mix, int from, int groups, fade_ratio &scale) {
    const mix_fill fill = mix_fill_of<mute>(mix);
    const mix_sources src = mix;
    fade_ratio f = scale;
    __m128i differs = _mm_setzero_si128();
    int l = from;
    const int end = from + 16 * groups;
    auto group = [&](auto test) {
        const fade_parts m = fade_split(multiplier_below_one<shift>(f));
        mix8_of<layout, shift, beeper, mute, decltype(test)::value, false>(src, l, m, fill, differs);
        mix8_of<layout, shift, beeper, mute, decltype(test)::value, false>(src, l + 8, m, fill, differs);
        scale_down(f);
        l += 16;
    };
    if (!mix.differs) {
        while (l < end && !any_differs(differs)) group(std::true_type{});
        mix.differs = any_differs(differs);
    }
    if constexpr (mute != mix_mute::none) {
        l = mix_packed_shape(mix, [&, l](auto both, auto pairs) {
            const mix_channels packed = mix.packed;
            const mix_fill levels = fill;
            fade_ratio g = f;
            int at = l;
            for (; at < end; at += 16) {
                const fade_parts m = fade_split(multiplier_below_one<shift>(g));
                mix8_packed<layout, shift, heard_beeper<beeper, mute>, both(), pairs(), false>(packed, at, m, levels);
                mix8_packed<layout, shift, heard_beeper<beeper, mute>, both(), pairs(), false>(packed, at + 8, m, levels);
                scale_down(g);
            }
            f = g;
            return at;
        });
    } else {
        while (l < end) group(std::false_type{});
    }
    scale = f;
    return l;
}
#else
template <mix_layout layout, int shift, mix_beeper, mix_mute mute, bool = false>
void mix_vector(mix_sources &mix, int from, int to, uint64_t multiplier) {
    mix_range<layout, shift, mute != mix_mute::none>(mix, from, to, multiplier);
}

template <mix_layout layout, int shift, mix_beeper, mix_mute mute>
int mix_groups(mix_sources &mix, int from, int groups, fade_ratio &scale) {
    int l = from;
    for (int g = 0; g < groups; g++, l += 16) {
        mix_range<layout, shift, mute != mix_mute::none>(mix, l, l + 16, multiplier<shift>(scale));
        scale_down(scale);
    }
    return l;
}
#endif

// The whole frame in one pass, fading if a fade runs. The fade counts
// fade_remaining down by one before each sample and stops it at 0 when the
// fade runs out in mid-frame (at a rate that is no multiple of 50): below 0
// the scale would turn the rest of the frame over instead of silencing it.
// The scale changes once every 16 samples, when remaining >> 4 steps down by
// one, and m follows it (fade_ratio); the next frame goes on from the scale of
// the sample after this frame (fade_kept).
template <mix_layout layout, int shift, mix_beeper beeper, mix_mute mute>
void mix_fading(mix_sources &mix) {
    const int n = frame_samples;
    const uint64_t t = uint64_t(fade_total >> 4);
    int remaining = fade_remaining;
    const uint64_t r0 = uint64_t(remaining > 0 ? remaining - 1 : 0) >> 4;
    fade_ratio scale = fade_ratio_at<shift>(r0, t);
    uint64_t r = r0;
    for (int j = 0; j < n;) {
        const int next = remaining > 0 ? remaining - 1 : 0;  // fade_remaining at sample j
        if (r > 0 && r < t && (next & 15) == 15 && n - j >= 16) {
            // Whole groups of 16 samples while the scale is below 1 and not yet
            // 0. A scale of 1 only comes in a group cut short by the fade's
            // start: r = t needs fade_remaining - 1 >= 16 t, at most 15 samples
            // from the fade's first, where fade_remaining - 1 is total - 1.
            const uint64_t most = uint64_t((n - j) / 16);
            const int groups = int(r < most ? r : most);
            j = mix_groups<layout, shift, beeper, mute>(mix, j, groups, scale);
            r -= uint64_t(groups);
            remaining -= 16 * groups;
            continue;
        }
        const int left = n - j;
        const int group = r == 0 ? left : (next & 15) + 1 < left ? (next & 15) + 1 : left;
        mix_vector<layout, shift, beeper, mute>(mix, j, j + group, multiplier<shift>(scale));
        j += group;
        remaining = next - (group - 1) > 0 ? next - (group - 1) : 0;
        if (r > 0 && group == (next & 15) + 1) {  // the scale steps where its group ends, not at the frame's end
            r--;
            scale_down(scale);
        }
    }
    fade_remaining = remaining;
    fade_kept = {scale, r};
}

template <mix_layout layout, mix_beeper beeper, mix_mute mute>
void mix_frame(mix_sources &mix, bool fading) {
    const int n = frame_samples;
    const uint64_t t = uint64_t(fade_total >> 4);
    if (!fading) {
        mix_vector<layout, 0, beeper, mute, true>(mix, 0, n, 0);
    } else if (t == 0) {
        mix_vector<layout, fade_shift_short, beeper, mute, true>(mix, 0, n, 0);
        fade_remaining = fade_remaining > n ? fade_remaining - n : 0;
    } else if (t < (uint64_t(1) << 16)) {
        mix_fading<layout, fade_shift_short, beeper, mute>(mix);
    } else {
        mix_fading<layout, fade_shift_long, beeper, mute>(mix);
    }
}

template <mix_layout layout, mix_beeper beeper>
void mix_frame_muting(mix_sources &mix, bool fading, mix_mute mute) {
    if (mute == mix_mute::none) mix_frame<layout, beeper, mix_mute::none>(mix, fading);
    else if (mute == mix_mute::channels) mix_frame<layout, beeper, mix_mute::channels>(mix, fading);
    else mix_frame<layout, beeper, mix_mute::beeper>(mix, fading);
}

// A flat frame at level 0 mutes its beeper as it mutes channels.
template <mix_layout layout>
void mix_frame_of(mix_sources &mix, bool fading, mix_mute mute) {
    if (!mix.flat) mix_frame_muting<layout, mix_beeper::frame>(mix, fading, mute);
    else if (mix.level != 0) mix_frame_muting<layout, mix_beeper::level>(mix, fading, mute);
    else if (mute == mix_mute::none) mix_frame<layout, mix_beeper::none, mix_mute::none>(mix, fading);
    else mix_frame<layout, mix_beeper::none, mix_mute::channels>(mix, fading);
}

// Mixes the frame's AY channels and the beeper, already in the frame or as
// its level in a flat frame, in one pass: tests every voice for silence and
// puts into the frame the voices that `heard` holds (voice_a, voice_b, voice_c,
// voice_beeper), faded; true when the frame was silent. Without `test` the
// pass takes the frame as sounding from its first sample and reads nothing of
// the voices not heard (a frame mixed once more). A channel not heard is taken
// out before its placement and the fade, on both sides from the frame's first
// sample (its late copy of the frame before too); its own array is left as the
// chip made it, so that the frame after a mute ends is the frame there would
// have been.
bool mix_voices(bool flat, unsigned heard, bool test = true) {
    const int h = channel_history;
    const int per_sample = channels();
    // A mono frame hears every channel at once. A negative offset places the
    // channel left: its right copy comes late.
    const bool placing = ay_stereo && per_sample == 2;
    const int middle = !placing || channel_offset[1] == 0 ? 1 : 2, other = 3 - middle;
    const int16_t *left[3], *right[3];
    for (int k = 0; k < 3; k++) {
        const int16_t *const channel = channel_buffer[k], *now = channel + h;
        left[k] = placing && channel_offset[k] > 0 ? channel : now;
        right[k] = placing && channel_offset[k] < 0 ? channel : now;
    }
    // A flat frame without its beeper is every value of the whole frame less
    // the beeper's one level, each moved by as much (in 16 bits): with the
    // beeper alone muted its values differ from their first where those of
    // the whole frame do. Such a frame is mixed as one at level 0, its values
    // watched for the silence test against the whole frame's first moved
    // likewise.
    const bool channels_heard = (heard & (voice_a | voice_b | voice_c)) == (voice_a | voice_b | voice_c);
    const bool beeper_level_out = flat && channels_heard && !(heard & voice_beeper);
    const mix_mute mute = channels_heard && (heard & voice_beeper || flat) ? mix_mute::none
                          : heard & voice_beeper                           ? mix_mute::channels
                                                                           : mix_mute::beeper;
    mix_sources mix;
    mix.all.both = left[middle];
    mix.all.left[0] = left[0], mix.all.left[1] = left[other];
    if (per_sample == 2) mix.all.right[0] = right[0], mix.all.right[1] = right[other];
    else mix.all.right[0] = mix.all.left[0], mix.all.right[1] = mix.all.left[1];
    mix.packed_both = false;
    mix.pairs = 0;
    if (mute != mix_mute::none) {
        const int slot[3] = {middle, 0, other};
        for (int s = 0; s < 3; s++) mix.mask[s] = heard & (1u << slot[s]) ? int16_t(-1) : int16_t(0);
        mix.packed_both = mix.mask[0];
        mix.packed.both = mix.all.both;
        for (int s = 0; s < 2; s++) {
            if (!mix.mask[1 + s]) continue;
            mix.packed.left[mix.pairs] = mix.all.left[s];
            mix.packed.right[mix.pairs++] = mix.all.right[s];
        }
    }
    mix.flat = flat;
    mix.level = beeper_level;
    mix.beeper_heard = heard & voice_beeper;
    const bool same = mix.all.left[0] == mix.all.right[0] && mix.all.left[1] == mix.all.right[1];
    const int first = mix.first = mix_value(mix, per_sample, 0, false);
    mix.differs = !test;
    const int last_value = mix_value(mix, per_sample, frame_samples - 1, per_sample == 2);
    if (beeper_level_out) {
        mix.first = int16_t(first - mix.level);
        mix.level = 0;
    }
    const bool fading = fade_active && fade_remaining > 0;
    // Once the fade has run out the frame is silence whatever the mix would
    // give: only the value the next frame's silence test compares with is
    // still wanted, and that comes from the sources above.
    const bool faded_out = fade_active && !fading;
    if (faded_out) std::memset(frame_buffer, 0, sizeof(int16_t) * size_t(frame_samples) * size_t(per_sample));
    else if (per_sample == 1) mix_frame_of<mix_layout::mono>(mix, fading, mute);
    else if (same) mix_frame_of<mix_layout::same>(mix, fading, mute);
    else mix_frame_of<mix_layout::placed>(mix, fading, mute);

    const bool silent = faded_out || (first == last_frame_value && mix.differs == 0);
    last_frame_value = last_value;
    return silent;
}

// The whole frame, the muted voices out of it; true when it was silent. The
// silence test and the fade see every voice, so that a track ends where it
// would with none muted.
bool finish_frame(bool flat) {
    const bool silent = mix_voices(flat, voice_all & ~sound_muted_voices);
    keep_history();
    return silent;
}

// What a mix of the frame moves on: the fade and the silence test's last value.
struct mix_progress {
    int fade_remaining;
    fade_place kept;
    int last_value;
};

mix_progress mix_progress_now() { return {fade_remaining, fade_kept, last_frame_value}; }

void mix_progress_set(const mix_progress &p) {
    fade_remaining = p.fade_remaining;
    fade_kept = p.kept;
    last_frame_value = p.last_value;
}

// The frame mixed once more from the same sources, with only the voices in
// `heard`, as if the first mix had not run: the fade goes on from where that
// one left it. The first mix has written over the beeper's edges, which a
// frame with edges takes back from beeper_frame when the beeper is heard.
void mix_voices_again(bool flat, unsigned heard, const mix_progress &before) {
    const mix_progress after = mix_progress_now();
    mix_progress_set(before);
    if (!flat && (heard & voice_beeper))
        std::memcpy(frame_buffer, beeper_frame, sizeof(int16_t) * size_t(frame_samples) * size_t(channels()));
    mix_voices(flat, heard, false);
    mix_progress_set(after);
}

// With %v in the --output name each voice goes into a file of its own: the
// frame is mixed once for each voice alone (silence for a muted one), each
// faded on its own, and handed to that voice's file; the first of these
// mixes tests every voice for silence. A frame not written (high speed) is
// mixed whole only.
bool finish_frame_stems(bool flat, bool write_it) {
    if (!write_it) return finish_frame(flat);
    if (!flat && !(sound_muted_voices & voice_beeper))
        std::memcpy(beeper_frame, frame_buffer, sizeof(int16_t) * size_t(frame_samples) * size_t(channels()));
    const mix_progress before = mix_progress_now();
    bool silent = false;
    for (int v = 0; v < voice_count; v++) {
        const unsigned heard = (1u << v) & ~sound_muted_voices;
        if (v == 0) silent = mix_voices(flat, heard);
        else mix_voices_again(flat, heard, before);
        if (!dsp_write_voice(v, frame_buffer, frame_samples * channels())) break;
    }
    keep_history();
    return silent;
}

// Whether the frames go into a file of each voice.
bool sound_stems = false;

} // namespace

int sound_open() {
    if (!dsp_open(&sample_rate, &stereo)) return 0;
    if (!stereo) {
        ay_stereo = 0;
        beeper_pseudo_stereo = 0;
    }
    sound_active = 1;
    sound_stems = output_file && outfile_pattern_holds(output_file, 'v');
    frame_samples = sample_rate / frames_per_second;
    if (frame_samples < 1 || !allocate_buffers()) {
        free_buffers();
        dsp_close();
        sound_active = 0;
        return 0;
    }
    beeper_level = beeper_fill_level = 0;
    beeper_batch_count = 0;
    beeper_batch_room = beeper_batch_size;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    psg_output_opened();
    sound_start_track();
    channel_offset[0] = -stereo_delay;
    channel_offset[1] = abc_stereo ? 0 : stereo_delay;
    channel_offset[2] = abc_stereo ? stereo_delay : 0;
    return 1;
}

void sound_start_track() {
    if (!sound_active) return;
    for (int i = 0; i < pseudo_ring_len; i++) pseudo_ring[i] = 0;
    pseudo_ring_pos = 0;
    for (int16_t *channel : channel_buffer) std::memset(channel, 0, sizeof(int16_t) * size_t(channel_history));
}

void sound_close() {
    if (!sound_active) return;
    free_buffers();
    dsp_close();
    sound_active = 0;
    beeper_batch_room = 0;
    psg_output_closed();
}

void sound_reset() {
    sound_close();
    sample_rate = 44100;
    frame_samples = sample_rate / frames_per_second;
    ay_stereo = 1;
    beeper_level = beeper_fill_level = 0;
    beeper_batch_count = 0;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    beeper_edge_weight = 0;
    fade_active = fade_total = fade_remaining = 0;
    fade_kept = {};
    last_frame_value = -1;
    stereo_delay = 0;
    pseudo_ring_len = pseudo_ring_pos = 0;
    channel_history = 0;
    sound_muted_voices = 0;
    sound_stems = false;
    sound_beeper_edges = beeper_frame_edges = 0;
}

void beeper_batch_full(int level) {
    if (!sound_active) return;
    beeper_write_batch();
    beeper_batch[beeper_batch_count++] = tstates;
    beeper_level = level;
}

int sound_render_frame(int write_it) {
    if (!sound_active) return 0;
    beeper_write_batch();
    sound_beeper_edges = beeper_frame_edges;
    beeper_frame_edges = 0;
    // A frame without edges holds one beeper level, which the mix adds itself;
    // the pseudo-stereo ring still moves sample by sample.
    const bool flat = beeper_fill_pos == 0 && !beeper_pseudo_stereo;
    if (!flat) beeper_fill(beeper_fill_pos, frame_samples, beeper_level);

    psg_index_log();
    const int h = channel_history;
    psg_render_samples(0, frame_samples, channel_buffer[0] + h, channel_buffer[1] + h, channel_buffer[2] + h);
    const bool silent = sound_stems ? finish_frame_stems(flat, write_it) : finish_frame(flat);
    if (write_it && !sound_stems) dsp_write(frame_buffer, frame_samples * channels());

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

namespace {

// A fade over total samples, clamped to what the fade's counters hold.
void start_fade_samples(int64_t total) {
    fade_active = 1;
    fade_total = fade_remaining = total < 0 ? 0 : total > INT32_MAX ? INT32_MAX : int(total);
}

} // namespace

void sound_start_fade(int seconds) { start_fade_samples(int64_t(seconds) * sample_rate); }

void sound_start_fade_frames(int frames) { start_fade_samples(int64_t(frames) * frame_samples); }
