// The frame renderer: owns the sound output and builds one frame of samples per
// 1/50 s of emulated time. The Spectrum beeper is written first, with every edge
// weighted by where it falls inside its sample (beeper_set_level, called from the
// port decoding while the Z80 runs); at the frame end sound_render_frame fills
// the rest of the frame with the beeper, adds the three AY channels in mono,
// plain stereo or with each channel placed by a short delay between the two
// sides, tests the frame for silence, applies the fade-out and hands the frame
// to the audio output.
#include "sound.h"

#include <cstdlib>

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

// The pseudo-stereo ring echoes the beeper about 11 ms later on the other side.
int *pseudo_ring = nullptr;
int pseudo_ring_len = 0;
int pseudo_ring_pos = 0;

// The AY placement: accumulators of the output still to come on each side.
int *delay_left = nullptr;
int *delay_right = nullptr;
int delay_mask = 0;  // the lines hold a power of two above the longest delay
int delay_pos = 0;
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

void beeper_fill(int from, int to) {
    for (int i = from; i < to; i++) beeper_write(i, beeper_level);
}

void free_buffers() {
    std::free(frame_buffer);
    std::free(pseudo_ring);
    std::free(delay_left);
    frame_buffer = nullptr;
    pseudo_ring = delay_left = delay_right = nullptr;
}

// Sizes every buffer from the granted rate; 0 when memory runs out.
int allocate_buffers() {
    frame_buffer = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * size_t(frame_samples) * channels()));
    pseudo_ring_len = sample_rate / 88 > 0 ? sample_rate / 88 : 1;
    pseudo_ring = static_cast<int *>(std::malloc(sizeof(int) * size_t(pseudo_ring_len)));
    stereo_delay = sample_rate * (narrow_stereo ? 3 : 6) / 8000;
    int delay_len = 1;
    while (delay_len <= stereo_delay) delay_len *= 2;
    delay_mask = delay_len - 1;
    delay_left = static_cast<int *>(std::malloc(sizeof(int) * 2 * size_t(delay_len)));
    delay_right = delay_left ? delay_left + delay_len : nullptr;
    return frame_buffer && pseudo_ring && delay_left;
}

void mix_ay(int l, const int out[3]) {
    if (!stereo) {
        frame_buffer[l] = int16_t(frame_buffer[l] + out[0] + out[1] + out[2]);
        return;
    }
    int16_t *sample = frame_buffer + 2 * l;
    if (!ay_stereo) {
        const int sum = out[0] + out[1] + out[2];
        sample[0] = int16_t(sample[0] + sum);
        sample[1] = int16_t(sample[1] + sum);
        return;
    }
    for (int k = 0; k < 3; k++) {
        const int o = channel_offset[k];
        if (o >= 0) {
            delay_left[(delay_pos + o) & delay_mask] += out[k];
            delay_right[delay_pos] += out[k];
        } else {
            delay_left[delay_pos] += out[k];
            delay_right[(delay_pos - o) & delay_mask] += out[k];
        }
    }
    sample[0] = int16_t(sample[0] + delay_left[delay_pos]);
    sample[1] = int16_t(sample[1] + delay_right[delay_pos]);
    delay_left[delay_pos] = delay_right[delay_pos] = 0;
    delay_pos = (delay_pos + 1) & delay_mask;
}

// The frame is silent when it holds one value throughout and that value is the
// one the previous frame ended on.
bool frame_is_silent(int values) {
    const int first = frame_buffer[0];
    bool silent = first == last_frame_value;
    for (int i = 1; silent && i < values; i++) silent = frame_buffer[i] == first;
    last_frame_value = frame_buffer[values - 1];
    return silent;
}

void fade_frame(int per_sample) {
    const int64_t total = fade_total >> 4;
    for (int j = 0; j < frame_samples; j++) {
        if (fade_remaining > 0) fade_remaining--;
        const int64_t remaining = fade_remaining >> 4;
        for (int c = 0; c < per_sample; c++) {
            int16_t &v = frame_buffer[j * per_sample + c];
            v = total > 0 ? int16_t(v * remaining / total) : 0;
        }
    }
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
    beeper_level = 0;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    psg_open();
    for (int i = 0; i < pseudo_ring_len; i++) pseudo_ring[i] = 0;
    pseudo_ring_pos = 0;
    for (int i = 0; i <= delay_mask; i++) delay_left[i] = delay_right[i] = 0;
    delay_pos = 0;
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
    beeper_level = 0;
    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    beeper_edge_weight = 0;
    fade_active = fade_total = fade_remaining = 0;
    last_frame_value = -1;
    stereo_delay = 0;
    pseudo_ring_len = pseudo_ring_pos = 0;
    delay_mask = delay_pos = 0;
}

void beeper_set_level(int bit) {
    if (!sound_active) return;
    const int level = bit ? -beeper_high : beeper_high;
    if (level == beeper_level) return;
    // The sample the edge falls in, and its place inside it in 1/20480 parts.
    const uint64_t scaled = tstates * uint64_t(frame_samples);
    const uint64_t e64 = scaled / frame_tstates;
    const int e = e64 > uint64_t(frame_samples) ? frame_samples : int(e64);
    const int f = int(scaled * beeper_span / frame_tstates - e64 * beeper_span);
    const bool fall = level < 0;
    if (e == beeper_edge_sample) beeper_edge_weight += fall ? beeper_span - f : f - beeper_span;
    else beeper_edge_weight = fall ? beeper_span - f : f;
    beeper_fill(beeper_fill_pos, e < frame_samples ? e : frame_samples);
    if (e < frame_samples) beeper_write(e, beeper_high - beeper_edge_weight);
    beeper_edge_sample = e;
    beeper_fill_pos = e + 1;
    beeper_level = level;
}

int sound_render_frame(int write_it) {
    if (!sound_active) return 0;
    beeper_fill(beeper_fill_pos, frame_samples);

    psg_index_log();
    int out[3];
    for (int l = 0; l < frame_samples; l++) {
        psg_render_sample(l, out);
        mix_ay(l, out);
    }

    const int per_sample = channels();
    bool silent = frame_is_silent(frame_samples * per_sample);
    if (fade_active) {
        if (fade_remaining <= 0) {
            for (int i = 0; i < frame_samples * per_sample; i++) frame_buffer[i] = 0;
            silent = true;
        } else {
            fade_frame(per_sample);
        }
    }
    if (write_it) dsp_write(frame_buffer, frame_samples * per_sample);

    beeper_edge_sample = -1;
    beeper_fill_pos = 0;
    psg_end_frame();
    return silent ? 0 : 1;
}

void sound_start_fade(int seconds) {
    fade_active = 1;
    const int64_t total = int64_t(seconds) * sample_rate;
    fade_total = fade_remaining = total < 0 ? 0 : total > INT32_MAX ? INT32_MAX : int(total);
}
