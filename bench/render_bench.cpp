// The cost of rendering one frame of a busy tune: all three tones sounding, noise
// on two channels, the envelope on a third, a beeper edge now and then, and the
// AY channels placed in stereo at 44100 Hz. Each frame the tune's player writes
// all registers as a real interrupt routine would, with the notes moving.
// Reports the time per frame and how many times faster than real time (20 ms a
// frame) the renderer runs, also while a fade-out scales the frames; and the
// same for a tracker's frame with a tone above half the sample rate, one
// whose envelope nobody hears, a chord of three slow tones, and a chip never
// written.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "cpu.h"
#include "dsp.h"
#include "options.h"
#include "psg.h"
#include "sound.h"

// The frames go nowhere: the benchmark measures the renderer alone. These take
// the place of the core's audio output at link time.
int dsp_fd = -1;
int dsp_open(int *, int *) { return 1; }
void dsp_close() {}
int dsp_write(const int16_t *, int) { return 1; }
int dsp_write_voice(int, const int16_t *, int) { return 1; }
int dsp_flush() { return 1; }
bool dsp_write_failed() { return false; }
void dsp_hold() {}
int dsp_wait_room(int) { return 1; }

// Nor is there a screen: the Z80 core's frame tick brings in the controller,
// and with it the front-end, which is the stand-in of tests/fake (linked by
// bench/CMakeLists.txt); the benchmark never polls it.

namespace {

void log_busy_frame(uint32_t frame) {
    const uint64_t t = 200 + (frame % 7) * 50;  // the player's writes early in the frame
    const int a = 180 + int(frame * 7 % 300), b = 90 + int(frame * 13 % 200), c = 400 + int(frame * 5 % 900);
    const uint8_t regs[14] = {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8),
                              uint8_t(3 + frame % 9),
                              0x10,  // every tone on, noise on A and C
                              uint8_t(10 + frame % 6), 0x10, 13, uint8_t(20 + frame % 40), 0, 0x0E};
    for (int r = 0; r < 13; r++) psg_log_write(r, regs[r], t + 24 * uint64_t(r));
    if (frame % 16 == 0) psg_log_write(13, regs[13], t + 24 * 13);  // a new envelope now and then
    // A second burst in mid-frame, as players with a faster update rate do.
    psg_log_write(0, uint8_t(a + 3), 35000);
    psg_log_write(8, uint8_t(9 + frame % 7), 35024);
}

// A tracker's frame at the top of the range: channel B at periods 1 to 12
// (a tone above half the sample rate has one, two or more edges in every
// sample), channel C on a short envelope rewritten every frame, noise on both.
void log_short_tone_frame(uint32_t frame) {
    const uint64_t t = 200 + (frame % 5) * 40;
    const int a = 200 + int(frame * 11 % 400), envelope = 16 + int(frame % 32);
    const uint8_t regs[14] = {uint8_t(a), uint8_t(a >> 8), uint8_t(1 + frame % 12), 0, 0xC0, 0,
                              uint8_t(1 + frame % 31),
                              0x08,  // every tone on, noise on B and C
                              uint8_t(15 - frame % 4), 11, 0x10, uint8_t(envelope), 0, uint8_t(8 + 2 * (frame % 4))};
    for (int r = 0; r < 14; r++) psg_log_write(r, regs[r], t + 24 * uint64_t(r));
}

// A tracker's frame whose envelope nobody hears: the three tones on fixed
// volumes (noise on C), the envelope period left at `period` (R11, with R12
// at 0) and shape 8, which repeats, written again every frame; no channel
// takes the envelope (bit 4 of R8 to R10 clear). Several archive trackers
// leave the period at 0, where the envelope steps every tick.
void log_unheard_envelope_frame(uint32_t frame, int period) {
    const uint64_t t = 300 + (frame % 3) * 30;
    const int a = 250 + int(frame * 3 % 500), b = 120 + int(frame * 17 % 300), c = 60 + int(frame * 7 % 90);
    const uint8_t regs[14] = {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8),
                              uint8_t(5 + frame % 7),
                              0x18,  // every tone on, noise on C
                              uint8_t(12 + frame % 4), 11, uint8_t(9 - frame % 3), uint8_t(period), 0, 8};
    for (int r = 0; r < 14; r++) psg_log_write(r, regs[r], t + 24 * uint64_t(r));
}

void log_unheard_envelope_frame_period_0(uint32_t frame) { log_unheard_envelope_frame(frame, 0); }
void log_unheard_envelope_frame_period_100(uint32_t frame) { log_unheard_envelope_frame(frame, 100); }

// The chord of bench/tunes/fade.asm: three slow tones on fixed volumes,
// no noise, no envelope. Channel A's volume is written early in every frame
// (a slow tremolo between 15 and 14), and every 25th frame the next chord's
// R0 to R12, one write every 56 T-states, as the tune's player does.
void log_chord_frame(uint32_t frame) {
    static const int chords[4][3] = {{1008, 847, 673}, {1269, 1008, 847}, {1695, 1346, 1131}, {1131, 898, 755}};
    psg_log_write(8, frame % 8 < 4 ? 15 : 14, 120);
    if (frame % 25 != 0) return;
    const int *const p = chords[frame / 25 % 4];
    const uint8_t regs[13] = {uint8_t(p[0]), uint8_t(p[0] >> 8), uint8_t(p[1]), uint8_t(p[1] >> 8), uint8_t(p[2]),
                              uint8_t(p[2] >> 8), 0, 0x38, 15, 13, 12, 0, 0};
    for (int r = 0; r < 13; r++) psg_log_write(r, regs[r], 300 + 56 * uint64_t(r));
}

// A chip that is never written: the zero writes of the track's start, then
// silence, as a beeper tune that never touches the AY leaves it.
void log_nothing(uint32_t) {}

// Renders frames in stereo from the output's opening on, each logged by
// log_frame before it; with fading, under a fade started every 900 frames;
// with beeper, with a beeper edge every 25 frames; with the voices in muted
// taken out of the frames; with stems, into a file of each voice.
void render_frames(benchmark::State &state, void (*log_frame)(uint32_t), bool fading, bool beeper,
                   unsigned muted = 0, bool stems = false) {
    stereo = 1;
    ay_stereo = 1;
    sound_muted_voices = muted;
    output_file = stems ? "x-%v.wav" : nullptr;
    sound_open();
    psg_reset_spectrum();
    uint32_t frame = 0;
    for (auto _ : state) {
        if (fading && frame % 900 == 0) sound_start_fade(20);
        log_frame(frame);
        if (beeper && frame % 25 == 0) {
            tstates = 12345;
            beeper_set_level(frame & 32);
        }
        benchmark::DoNotOptimize(sound_render_frame(1));
        benchmark::DoNotOptimize(frame_buffer[0]);
        frame++;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * 0.02, benchmark::Counter::kIsRate);
    sound_close();
    sound_muted_voices = 0;
    output_file = nullptr;
}

// With fading 1 the frames are scaled by a fade of the player's longest time,
// 20 s (1000 frames), started again before it runs out.
void BM_RenderBusyFrame(benchmark::State &state) { render_frames(state, log_busy_frame, state.range(0) != 0, true); }
BENCHMARK(BM_RenderBusyFrame)->ArgName("fading")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The busy frame with one voice muted (1 channel A, 8 the beeper, 15 all):
// the chip runs on as before, the mix hears every voice for the silence test
// and puts the voices heard into the frame.
void BM_RenderBusyFrameMuted(benchmark::State &state) {
    render_frames(state, log_busy_frame, false, true, unsigned(state.range(0)));
}
BENCHMARK(BM_RenderBusyFrameMuted)->ArgName("muted")->Arg(1)->Arg(8)->Arg(15)->Unit(benchmark::kMicrosecond);

// The same under the fade of BM_RenderBusyFrame/fading:1.
void BM_RenderBusyFrameMutedFading(benchmark::State &state) {
    render_frames(state, log_busy_frame, true, true, unsigned(state.range(0)));
}
BENCHMARK(BM_RenderBusyFrameMutedFading)->ArgName("muted")->Arg(1)->Arg(15)->Unit(benchmark::kMicrosecond);

// The busy frame into a file of each voice (%v in the --output name), none
// muted (0) or channel A (1): the frame is mixed for each voice alone.
void BM_RenderBusyFrameStems(benchmark::State &state) {
    render_frames(state, log_busy_frame, false, true, unsigned(state.range(0)), true);
}
BENCHMARK(BM_RenderBusyFrameStems)->ArgName("muted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RenderShortToneFrame(benchmark::State &state) { render_frames(state, log_short_tone_frame, false, false); }
BENCHMARK(BM_RenderShortToneFrame)->Unit(benchmark::kMicrosecond);

// With period 0 the envelope steps every tick, with 100 every hundredth; the
// frame should cost no more at 0.
void BM_RenderUnheardEnvelopeFrame(benchmark::State &state) {
    render_frames(state, state.range(0) == 0 ? log_unheard_envelope_frame_period_0 : log_unheard_envelope_frame_period_100,
                  false, false);
}
BENCHMARK(BM_RenderUnheardEnvelopeFrame)->ArgName("period")->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// The fade's tune, as bench/side_by_side plays it; with fading 1 under a
// fade of 20 s started every 900 frames.
void BM_RenderChordFrame(benchmark::State &state) { render_frames(state, log_chord_frame, state.range(0) != 0, false); }
BENCHMARK(BM_RenderChordFrame)->ArgName("fading")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RenderUnwrittenChipFrame(benchmark::State &state) { render_frames(state, log_nothing, false, false); }
BENCHMARK(BM_RenderUnwrittenChipFrame)->Unit(benchmark::kMicrosecond);

// A beeper engine's frame: two voices written to port 0xFE in turn, one OUT
// every 39 T-states (1818 a frame), half of them edges while the voices
// differ, none while they agree, as bench/tunes/beeper_engine.asm makes them;
// the AY silent. Reports the time per frame for the edges' record and the
// frame, in plain stereo at 44100 Hz.
void BM_RenderBeeperFrame(benchmark::State &state) {
    stereo = 1;
    ay_stereo = 1;
    sound_open();
    psg_reset_spectrum();
    int voice1 = 0, voice2 = 0;
    uint32_t pass = 0;
    for (auto _ : state) {
        for (uint64_t t = 5; t + 39 < 70938; t += 78, pass++) {
            if (pass % 100 == 0) voice2 ^= 0x10;
            if (pass % 50 == 0) voice1 ^= 0x10;
            tstates = t;
            beeper_set_level(voice2);
            tstates = t + 39;
            beeper_set_level(voice1);
        }
        benchmark::DoNotOptimize(sound_render_frame(1));
        benchmark::DoNotOptimize(frame_buffer[0]);
    }
    sound_close();
}
BENCHMARK(BM_RenderBeeperFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
