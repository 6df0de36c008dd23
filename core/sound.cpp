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
#include <cstring>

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

// The AY channels of the frame, each behind the last stereo_delay values of the
// frame before: a channel placed on one side reaches the other side that many
// samples late, read from the same array stereo_delay values earlier.
int16_t *channel_buffer[3] = {nullptr, nullptr, nullptr};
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

void beeper_fill(int from, int to) {
    const int16_t v = int16_t(beeper_level);
    if (!stereo) {
        for (int i = from; i < to; i++) frame_buffer[i] = v;
    } else if (!beeper_pseudo_stereo) {
        for (int i = 2 * from; i < 2 * to; i++) frame_buffer[i] = v;
    } else {
        for (int i = from; i < to; i++) beeper_write(i, beeper_level);
    }
}

void free_buffers() {
    std::free(frame_buffer);
    std::free(pseudo_ring);
    std::free(channel_buffer[0]);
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
    return frame_buffer && pseudo_ring && channel_buffer[0];
}

// Adds the frame's AY channels to the beeper already in the frame.
void mix_ay() {
    const int h = channel_history;
    const int16_t *now[3] = {channel_buffer[0] + h, channel_buffer[1] + h, channel_buffer[2] + h};
    if (!stereo) {
        for (int l = 0; l < frame_samples; l++)
            frame_buffer[l] = int16_t(frame_buffer[l] + now[0][l] + now[1][l] + now[2][l]);
        return;
    }
    if (!ay_stereo) {
        for (int l = 0; l < frame_samples; l++) {
            const int sum = now[0][l] + now[1][l] + now[2][l];
            frame_buffer[2 * l] = int16_t(frame_buffer[2 * l] + sum);
            frame_buffer[2 * l + 1] = int16_t(frame_buffer[2 * l + 1] + sum);
        }
        return;
    }
    // A negative offset places the channel left: its right copy comes late.
    const int16_t *left[3], *right[3];
    for (int k = 0; k < 3; k++) {
        left[k] = channel_offset[k] > 0 ? channel_buffer[k] : now[k];
        right[k] = channel_offset[k] < 0 ? channel_buffer[k] : now[k];
    }
    for (int l = 0; l < frame_samples; l++) {
        frame_buffer[2 * l] = int16_t(frame_buffer[2 * l] + left[0][l] + left[1][l] + left[2][l]);
        frame_buffer[2 * l + 1] = int16_t(frame_buffer[2 * l + 1] + right[0][l] + right[1][l] + right[2][l]);
    }
    for (int k = 0; k < 3; k++)
        std::memcpy(channel_buffer[k], channel_buffer[k] + frame_samples, sizeof(int16_t) * size_t(h));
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

// Scales the frame down linearly, sample by sample. The count stops at 0 when
// the fade runs out in mid-frame (at a rate that is no multiple of 50): below 0
// the scale would turn the rest of the frame over instead of silencing it.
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
    beeper_level = 0;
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
    const int h = channel_history;
    psg_render_samples(0, frame_samples, channel_buffer[0] + h, channel_buffer[1] + h, channel_buffer[2] + h);
    mix_ay();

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

void sound_reset_tune() {
    fade_remaining = 0;
    fade_active = 0;
    beeper_level = 0;
}

void sound_start_fade(int seconds) {
    fade_active = 1;
    const int64_t total = int64_t(seconds) * sample_rate;
    fade_total = fade_remaining = total < 0 ? 0 : total > INT32_MAX ? INT32_MAX : int(total);
}
