// The fast renderer (psg_render_samples) against the chip's defining sample step
// (psg_render_sample): randomised tunes of register writes, resets and late
// writes at several sample rates must give the same value in every sample of
// every channel, and leave the chip in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu.h"
#include "fake/dsp_fake.h"
#include "options.h"
#include "psg.h"
#include "sound.h"

namespace {

struct write_event {
    int reg, value;
    uint64_t tstates;
};

struct frame_script {
    std::vector<write_event> writes;  // in stamp order
    int reset_cpc_after = -1;         // reset for a CPC tune after this many writes
};

struct chip_state {
    std::array<uint32_t, 3> tone_period, tone_counter, tone_high;
    uint32_t noise_period, noise_counter, noise_shift;
    uint32_t envelope_period, envelope_counter, envelope_step, envelope_level;
    uint32_t tick_fraction, tone_fraction;
};

chip_state capture() {
    const psg_chip_state &c = psg_chip;
    chip_state s{};
    for (int k = 0; k < 3; k++) {
        s.tone_period[k] = c.tone_period[k];
        s.tone_counter[k] = c.tone_counter[k];
        s.tone_high[k] = c.tone_high[k];
    }
    s.noise_period = c.noise_period, s.noise_counter = c.noise_counter, s.noise_shift = c.noise_shift;
    s.envelope_period = c.envelope_period, s.envelope_counter = c.envelope_counter;
    s.envelope_step = c.envelope_step, s.envelope_level = c.envelope_level;
    s.tick_fraction = c.tick_fraction, s.tone_fraction = c.tone_fraction;
    return s;
}

// Names every field in which two states differ.
std::string differences(const chip_state &a, const chip_state &b) {
    std::ostringstream out;
    auto field = [&](const char *name, uint32_t x, uint32_t y) {
        if (x != y) out << " " << name << " " << x << " vs " << y;
    };
    for (int k = 0; k < 3; k++) {
        const std::string n = std::to_string(k);
        field(("tone_period" + n).c_str(), a.tone_period[k], b.tone_period[k]);
        field(("tone_counter" + n).c_str(), a.tone_counter[k], b.tone_counter[k]);
        field(("tone_high" + n).c_str(), a.tone_high[k], b.tone_high[k]);
    }
    field("noise_period", a.noise_period, b.noise_period);
    field("noise_counter", a.noise_counter, b.noise_counter);
    field("noise_shift", a.noise_shift, b.noise_shift);
    field("envelope_period", a.envelope_period, b.envelope_period);
    field("envelope_counter", a.envelope_counter, b.envelope_counter);
    field("envelope_step", a.envelope_step, b.envelope_step);
    field("envelope_level", a.envelope_level, b.envelope_level);
    field("tick_fraction", a.tick_fraction, b.tick_fraction);
    field("tone_fraction", a.tone_fraction, b.tone_fraction);
    return out.str();
}

// A register value drawn to reach the chip's corners often: tiny and huge
// periods, the envelope bit, every shape.
int draw_value(std::mt19937 &rng, int reg) {
    const int r = int(rng() % 8);
    switch (reg) {
    case 0: case 2: case 4: return r < 3 ? int(rng() % 8) : int(rng() % 256);
    case 1: case 3: case 5: return r < 5 ? 0 : int(rng() % 256);
    case 6: return r < 2 ? 0 : int(rng() % 256);
    case 8: case 9: case 10: return r < 3 ? 0x10 | int(rng() % 16) : int(rng() % 256);
    case 11: return r < 3 ? int(rng() % 4) : int(rng() % 256);
    case 12: return r < 6 ? 0 : int(rng() % 256);
    default: return int(rng() % 256);
    }
}

std::vector<frame_script> make_tune(std::mt19937 &rng, int frames) {
    std::vector<frame_script> tune(frames);
    for (frame_script &f : tune) {
        const int writes = int(rng() % 5 == 0 ? rng() % 200 : rng() % 20);
        std::vector<uint64_t> stamps;
        for (int i = 0; i < writes; i++) {
            // Mostly inside the frame; now and then by the instruction crossing its end.
            stamps.push_back(rng() % 40 == 0 ? frame_tstates + rng() % 30 : rng() % frame_tstates);
        }
        std::sort(stamps.begin(), stamps.end());
        for (uint64_t t : stamps) {
            const int reg = int(rng() % 15);
            f.writes.push_back({reg, draw_value(rng, reg), t});
        }
        if (rng() % 50 == 0) f.reset_cpc_after = writes ? int(rng() % writes) : 0;
    }
    return tune;
}

// A clock step set by hand after the output opens, when forced_step is on:
// the test entry may leave any step, 0 among them (psg_reset).
bool forced_step = false;
uint32_t forced_clock_step = 0;

void start(int rate) {
    fake_dsp_open_mono_chip(rate);
    if (forced_step) psg_clock_step = forced_clock_step;
}

// A period of 1 to 12, or one from half to twice the tone units of a sample
// at the rate on the Spectrum's clock (1773400 / 8 units a second): a sample
// then holds an edge, none, or several, whatever the rate.
int short_period(std::mt19937 &rng, int rate) {
    const int units = 221675 / rate;
    if (rng() % 2) return 1 + int(rng() % 12);
    const int period = units / 2 + int(rng() % uint32_t(2 * units - units / 2 + 1));
    return std::clamp(period, 1, 4095);
}

// A tune of tones short enough for most samples to hold an edge or several.
// Each frame sets the three periods and, per channel, a fixed volume (0 among
// them), the envelope, or the noise gate; now and then a channel holds the
// longest period for part of the frame, so that the short period written
// after it finds the counter above it.
std::vector<frame_script> make_short_tone_tune(std::mt19937 &rng, int frames, int rate) {
    std::vector<frame_script> tune(frames);
    const uint64_t third = frame_tstates / 3;
    for (frame_script &f : tune) {
        const uint64_t t = rng() % 100;
        auto write = [&f](int reg, int value, uint64_t stamp) { f.writes.push_back({reg, value, stamp}); };
        write(7, int(rng() % 8) << 3, t);  // every tone on, noise on some channels
        write(6, int(rng() % 32), t);
        write(11, int(rng() % 4 ? rng() % 40 : rng() % 256), t);
        write(12, 0, t);
        if (rng() % 4 == 0) write(13, int(rng() % 16), t);
        for (int k = 0; k < 3; k++) {
            const int volume[4] = {0, 15, int(rng() % 16), 0x10};
            write(8 + k, volume[rng() % 4], t);
            const int period = short_period(rng, rate);
            write(2 * k, period & 0xFF, t);
            write(2 * k + 1, period >> 8, t);
        }
        if (rng() % 3 == 0) {
            const int k = int(rng() % 3);
            write(2 * k, 0xFF, third);
            write(2 * k + 1, 0x0F, third);
            const int period = short_period(rng, rate);
            write(2 * k, period & 0xFF, 2 * third + rng() % 100);
            write(2 * k + 1, period >> 8, 2 * third + 100);
        }
    }
    return tune;
}

// A tune of slow tones with the noise unheard, the blocks then running to
// the end of the run: periods of at least three samples' units, fixed,
// enveloped and silent volumes, tones off now and then, the noise register
// shifting on under every period (0 among them) and, every eighth frame,
// heard on one channel. Writes come alone, a whole frame apart, or in bursts
// a few T-states apart, with runs of 0 to 9 samples between them.
std::vector<frame_script> make_slow_tone_tune(std::mt19937 &rng, int frames, int rate) {
    std::vector<frame_script> tune(frames);
    const int units = 221675 / rate;
    const uint64_t tstates_per_sample = frame_tstates * 50 / uint64_t(rate) + 1;
    int frame = 0;
    for (frame_script &f : tune) {
        uint64_t t = rng() % 3 ? rng() % frame_tstates : 0;
        auto write = [&](int reg, int value) {
            if (t < frame_tstates) f.writes.push_back({reg, value, t});
            if (rng() % 3 == 0) t += tstates_per_sample * (rng() % 10) + rng() % 8;
        };
        const int noise_on = frame++ % 8 == 7 ? 8 << (rng() % 3) : 0;
        write(7, (0x38 & ~noise_on) | int(rng() % 4 == 0 ? rng() % 8 : 0));
        if (rng() % 4 == 0) write(6, int(rng() % 3 ? 0 : rng() % 32));
        if (rng() % 4 == 0) write(11, int(rng() % 256));
        if (rng() % 8 == 0) write(13, int(rng() % 16));
        for (int k = 0; k < 3; k++) {
            if (rng() % 2) continue;
            const int volume[4] = {0, 15, int(rng() % 16), 0x10};
            write(8 + k, volume[rng() % 4]);
            const int period = std::clamp(3 * units + 1 + int(rng() % 4096), 1, 4095);
            write(2 * k, period & 0xFF);
            write(2 * k + 1, period >> 8);
        }
    }
    return tune;
}

// A tune for the noise gate at one noise period: the noise heard on one to
// three channels (the tones on or off, fixed or enveloped volumes), written
// once a frame at a random time so that the blocks start at every phase of
// the noise counter, and now and then a second write of the period alone
// (which restarts the counter) or of the mixer a few samples later.
std::vector<frame_script> make_noise_tune(std::mt19937 &rng, int frames, int noise_period) {
    std::vector<frame_script> tune(frames);
    for (frame_script &f : tune) {
        uint64_t t = rng() % frame_tstates;
        auto write = [&f, &t](int reg, int value) {
            if (t < frame_tstates) f.writes.push_back({reg, value, t});
        };
        write(6, noise_period);
        write(7, int(rng() % 7) << 3 | int(rng() % 8));  // noise heard on some channel
        for (int k = 0; k < 3; k++) {
            const int volume[3] = {15, int(rng() % 16), 0x10};
            write(8 + k, volume[rng() % 3]);
            write(2 * k, int(rng() % 256));
            write(2 * k + 1, int(rng() % 16));
        }
        write(11, int(rng() % 64));
        write(12, 0);
        t += 500 + rng() % 20000;
        if (rng() % 2) write(6, noise_period);
        else write(7, int(rng() % 7) << 3);
    }
    return tune;
}

void log_frame(const frame_script &f) {
    for (size_t i = 0; i < f.writes.size(); i++) {
        if (int(i) == f.reset_cpc_after) {
            psg_reset_cpc();
            frame_tstates = 80000;
        }
        psg_log_write(f.writes[i].reg, f.writes[i].value, f.writes[i].tstates);
    }
}

struct run_result {
    std::vector<std::array<int, 3>> samples;
    std::vector<chip_state> states;  // after each frame
};

run_result play_reference(const std::vector<frame_script> &tune, int rate) {
    start(rate);
    run_result r;
    for (const frame_script &f : tune) {
        log_frame(f);
        psg_index_log();
        for (int l = 0; l < frame_samples; l++) {
            std::array<int, 3> v;
            psg_render_sample(l, v.data());
            r.samples.push_back(v);
        }
        psg_end_frame();
        r.states.push_back(capture());
    }
    return r;
}

// Samples past the caller's arrays, which the renderer must leave alone: each
// piece is rendered into arrays of its own length followed by these, each
// holding a value no channel makes (above the loudest amplitude, 7168).
constexpr int guard_samples = 24;
constexpr int16_t guard_value = 0x5A5A;

// The fast renderer, called in pieces of random length as a caller may, or of
// 1 to longest_piece samples when that is given.
run_result play_fast(const std::vector<frame_script> &tune, int rate, std::mt19937 &rng, int longest_piece = 0) {
    start(rate);
    run_result r;
    std::vector<int16_t> a(frame_samples), b(frame_samples), c(frame_samples);
    std::vector<int16_t> piece[3];
    for (auto &p : piece) p.resize(size_t(frame_samples + guard_samples));
    for (const frame_script &f : tune) {
        log_frame(f);
        psg_index_log();
        for (int first = 0; first < frame_samples;) {
            const int left = frame_samples - first;
            int count = rng() % 3 ? left : 1 + int(rng() % left);
            if (longest_piece) count = std::min(left, 1 + int(rng() % uint32_t(longest_piece)));
            for (auto &p : piece) std::fill(p.begin() + count, p.begin() + count + guard_samples, guard_value);
            psg_render_samples(first, count, piece[0].data(), piece[1].data(), piece[2].data());
            for (int k = 0; k < 3; k++) {
                for (int g = count; g < count + guard_samples; g++)
                    EXPECT_EQ(piece[k][size_t(g)], guard_value)
                        << "channel " << k << " stored " << g - count + 1 << " past a piece of " << count
                        << " samples at sample " << first << " of frame " << r.states.size();
            }
            std::copy_n(piece[0].begin(), count, a.begin() + first);
            std::copy_n(piece[1].begin(), count, b.begin() + first);
            std::copy_n(piece[2].begin(), count, c.begin() + first);
            first += count;
        }
        for (int l = 0; l < frame_samples; l++) r.samples.push_back({a[l], b[l], c[l]});
        psg_end_frame();
        r.states.push_back(capture());
    }
    return r;
}

// Plays a tune both ways: every sample and the state after every frame the same.
void expect_same_as_sample_step(const std::vector<frame_script> &tune, int rate, std::mt19937 &rng, uint32_t seed,
                                int longest_piece = 0) {
    const run_result want = play_reference(tune, rate);
    const run_result got = play_fast(tune, rate, rng, longest_piece);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    const int per_frame = int(want.samples.size() / tune.size());
    for (size_t i = 0; i < want.samples.size(); i++)
        ASSERT_EQ(got.samples[i], want.samples[i])
            << "seed " << seed << " frame " << i / per_frame << " sample " << i % per_frame;
    for (size_t f = 0; f < tune.size(); f++)
        ASSERT_EQ(differences(got.states[f], want.states[f]), "") << "seed " << seed << " after frame " << f;
}

class PsgFastBoundsTest : public ::testing::Test {
protected:
    void TearDown() override {
        sound_reset();
        psg_reset();
    }
};

class PsgFastTest : public PsgFastBoundsTest, public ::testing::WithParamInterface<int> {};

TEST_P(PsgFastTest, EverySampleMatchesTheSampleStep) {
    const int rate = GetParam();
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed * 7919 + uint32_t(rate));
        frame_tstates = 70938;
        const std::vector<frame_script> tune = make_tune(rng, 60);
        expect_same_as_sample_step(tune, rate, rng, seed);
        if (HasFatalFailure()) return;
    }
}

// Short tones at every rate, on the Spectrum's clock and, after a reset, the
// CPC's: samples with no edge, one edge, or many, on fixed, enveloped and
// gated channels, and periods written below a counter that a long period let
// run up.
TEST_P(PsgFastTest, ShortTonesMatchTheSampleStep) {
    const int rate = GetParam();
    for (uint32_t seed = 1; seed <= 12; seed++) {
        std::mt19937 rng(seed * 104729 + uint32_t(rate));
        frame_tstates = 70938;
        std::vector<frame_script> tune = make_short_tone_tune(rng, 30, rate);
        if (seed % 2 == 0) tune[10].reset_cpc_after = 0;  // the rest on the CPC's clock
        expect_same_as_sample_step(tune, rate, rng, seed);
        if (HasFatalFailure()) return;
    }
}

// Short tones at rates putting the fewest tone units of a sample f where the
// vector path's edge correction changes: its shift s (2^s < f <= 2^(s+1)) at
// f = 3, 4, 8, 9, 16, 17 on the Spectrum's clock, a sample of f + 1 units
// then passing 2^(s+1) at 4, 8 and 16; and its last f, 127 (1742 Hz on the
// Spectrum's clock, 984 Hz on the CPC's), beside 128, which the plain loop
// takes. Each rate also runs on the CPC's clock after a reset.
TEST_F(PsgFastBoundsTest, ShortTonesMatchTheSampleStepAtTheEdgeCorrectionsBounds) {
    for (const int rate : {70000, 55000, 27000, 24000, 13600, 13000, 1742, 1730, 984}) {
        for (uint32_t seed = 1; seed <= 6; seed++) {
            std::mt19937 rng(seed * 130363 + uint32_t(rate));
            frame_tstates = 70938;
            std::vector<frame_script> tune = make_short_tone_tune(rng, 20, rate);
            if (seed % 2 == 0) tune[6].reset_cpc_after = 0;  // the rest on the CPC's clock
            SCOPED_TRACE(rate);
            expect_same_as_sample_step(tune, rate, rng, seed);
            if (HasFatalFailure()) return;
        }
    }
}

// Slow tones with the noise unheard, in blocks as long as a run, on the
// Spectrum's clock and, after a reset, the CPC's; runs of a few samples
// between the writes of a burst.
TEST_P(PsgFastTest, SlowTonesInLongBlocksMatchTheSampleStep) {
    const int rate = GetParam();
    for (uint32_t seed = 1; seed <= 12; seed++) {
        std::mt19937 rng(seed * 15485863 + uint32_t(rate));
        frame_tstates = 70938;
        std::vector<frame_script> tune = make_slow_tone_tune(rng, 40, rate);
        if (seed % 2 == 0) tune[20].reset_cpc_after = 0;
        expect_same_as_sample_step(tune, rate, rng, seed);
        if (HasFatalFailure()) return;
    }
}

// The fade's chord: three slow tones on fixed volumes with the noise off, one
// volume written early in every frame (a run of a sample or two, then a
// block to the frame's end) and every fifth frame a burst of R0 to R12 56
// T-states apart (runs of single samples). The noise register shifts on
// unheard frame after frame, at period 0 (a shift every sample, the same
// count every frame) or now and then another, until a channel hears it in
// mid-frame for a while; the tune turns to the CPC's clock halfway.
TEST_P(PsgFastTest, AChordWithTheNoiseUnheardMatchesTheSampleStep) {
    const int rate = GetParam();
    for (uint32_t seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed * 2246822519u + uint32_t(rate));
        frame_tstates = 70938;
        std::vector<frame_script> tune(48);
        for (size_t i = 0; i < tune.size(); i++) {
            auto write = [&tune, i](int reg, int value, uint64_t t) { tune[i].writes.push_back({reg, value, t}); };
            write(8, 14 + int(i / 4 % 2), 60 + rng() % 200);
            if (i % 5 == 0 || i == 24) {  // a chord; at 24 again after the reset, which zeroes the registers
                const int noise_period = rng() % 3 ? 0 : int(rng() % 32);
                const uint8_t regs[13] = {uint8_t(rng()), uint8_t(2 + rng() % 6), uint8_t(rng()), uint8_t(1 + rng() % 4),
                                          uint8_t(rng()), uint8_t(1 + rng() % 3), uint8_t(noise_period), 0x38, 15, 13,
                                          12, 0, 0};
                for (int r = 0; r < 13; r++) write(r, regs[r], 400 + 56 * uint64_t(r));
            }
            if (i % 12 == 11) {  // a channel hears the noise for a while
                const uint64_t t = 1000 + rng() % 40000;
                write(7, 0x38 & ~(8 << (rng() % 3)), t);
                write(7, 0x38, t + rng() % 20000);
            }
        }
        tune[24].reset_cpc_after = 0;
        expect_same_as_sample_step(tune, rate, rng, seed);
        if (HasFatalFailure()) return;
    }
}

// Slow tones whose longest stretch between two edges is about 16, 32 or 48
// samples, one below, at or one above: a half period of p tone units spans
// p 8 / clock x rate samples, and the block renderer fills every stretch of
// a block in as many pairs of strides as its longest needs. The volumes are
// fixed, enveloped or gated by the noise, rewritten at random times so that
// blocks end anywhere; the frames go in pieces of random length, guarded
// past their end. At 8000 to 192000 Hz, on the Spectrum's clock and then the
// CPC's.
TEST_F(PsgFastBoundsTest, SlowTonesAtTheLengthsOfWholeStridePairsMatchTheSampleStep) {
    for (const int rate : {8000, 44100, 96000, 192000}) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            std::mt19937 rng(seed * 3266489917u + uint32_t(rate));
            frame_tstates = 70938;
            std::vector<frame_script> tune(24);
            tune[12].reset_cpc_after = 0;
            for (size_t i = 0; i < tune.size(); i++) {
                const double clock = i < 12 ? 1773400.0 : 1000000.0;
                uint64_t t = rng() % 3000;
                auto write = [&](int reg, int value) {
                    if (t < frame_tstates) tune[i].writes.push_back({reg, value, t});
                    t += rng() % 12000;
                };
                write(7, rng() % 2 ? 0x38 : 0x38 & ~(8 << (rng() % 3)));
                write(11, int(rng() % 64));
                for (int k = 0; k < 3; k++) {
                    const int samples = 16 * (1 + int(rng() % 3)) + int(rng() % 3) - 1;  // 15 to 49
                    const int period = std::clamp(int((samples + 1) * clock / 8 / rate) + int(rng() % 3) - 1, 1, 4095);
                    write(2 * k, period & 0xFF);
                    write(2 * k + 1, period >> 8);
                    const int volume[3] = {15, int(rng() % 16), 0x10};
                    write(8 + k, volume[rng() % 3]);
                }
            }
            SCOPED_TRACE(rate);
            expect_same_as_sample_step(tune, rate, rng, seed);
            if (HasFatalFailure()) return;
        }
    }
}

// Every noise period at every rate: at the higher periods and rates the
// noise bit holds over several samples and the gate is stored run by run
// between its flips, else sample by sample; blocks of all lengths, runs
// longer than two strides, more than 30 shifts in a block, and flips just
// past a block's end. The second half of each tune runs on the CPC's clock,
// whose clock step at many rates puts shifts exactly on a sample's start.
TEST_P(PsgFastTest, TheNoiseGateMatchesTheSampleStepAtEveryPeriod) {
    const int rate = GetParam();
    for (int noise_period = 0; noise_period < 32; noise_period++) {
        std::mt19937 rng(uint32_t(noise_period * 7907 + rate));
        frame_tstates = 70938;
        std::vector<frame_script> tune = make_noise_tune(rng, 16, noise_period);
        tune[8].reset_cpc_after = 0;
        expect_same_as_sample_step(tune, rate, rng, uint32_t(noise_period));
        if (HasFatalFailure()) return;
    }
}

// Every envelope shape at short and long periods, heard on one to three
// channels (the others fixed, gated or silent) while the blocks step it:
// steps every tick or every few samples, cycles ending inside a block, a
// holding shape coming to rest in mid-block, and shapes written again at
// random times, which restart the cycle with the block's counter anywhere.
TEST_P(PsgFastTest, TheEnvelopeMatchesTheSampleStepForEveryShapeAndPeriod) {
    const int rate = GetParam();
    frame_tstates = 70938;
    for (int shape = 0; shape < 16; shape++) {
        for (int period : {0, 1, 2, 3, 7, 20, 59, 300}) {
            std::mt19937 rng(uint32_t(shape * 131 + period * 7 + rate));
            std::vector<frame_script> tune(10);
            for (frame_script &f : tune) {
                const uint64_t t = rng() % frame_tstates;
                f.writes = {{7, int(rng() % 64), t}, {11, period & 0xFF, t}, {12, period >> 8, t}};
                for (int k = 0; k < 3; k++) {
                    const int volume[3] = {0x10, int(rng() % 16), 0x10};
                    f.writes.push_back({8 + k, volume[rng() % 3], t});
                    f.writes.push_back({2 * k, int(rng() % 256), t});
                    f.writes.push_back({2 * k + 1, int(rng() % 16), t});
                }
                if (rng() % 2) f.writes.push_back({13, shape, t});
            }
            tune[5].reset_cpc_after = 0;
            expect_same_as_sample_step(tune, rate, rng, uint32_t(shape * 1000 + period));
            if (HasFatalFailure()) return;
        }
    }
}

// The envelope counter runs on without bound under period 0 (one step every
// tick); a period written later leaves the counter far above it, and the
// first tick steps the envelope counter / period times. Every shape, a few
// periods, after 40 frames of period 0 (some 88000 ticks at the Spectrum
// clock): the same samples and state as the sample step's plain loop.
TEST_P(PsgFastTest, APeriodAfterALongPeriodZeroCatchesUpLikeTheSampleStep) {
    const int rate = GetParam();
    frame_tstates = 70938;
    for (int shape = 0; shape < 16; shape++) {
        for (int period : {1, 3, 7, 300}) {
            std::vector<frame_script> tune(44);
            tune[0].writes = {{7, 0x3F, 0}, {8, 0x10, 0}, {9, 0x1F, 0}, {11, 0, 0}, {12, 0, 0}, {13, shape, 0}};
            tune[40].writes = {{11, period & 0xFF, 30000}, {12, period >> 8, 30000}};
            tune[42].writes = {{12, 0, 50000}};  // period 44: the counter is already below
            std::mt19937 rng(uint32_t(shape * 31 + period));
            const run_result want = play_reference(tune, rate);
            const run_result got = play_fast(tune, rate, rng);
            ASSERT_EQ(got.samples.size(), want.samples.size());
            for (size_t i = 0; i < want.samples.size(); i++)
                ASSERT_EQ(got.samples[i], want.samples[i])
                    << "shape " << shape << " period " << period << " sample " << i;
            for (size_t f = 0; f < tune.size(); f++)
                ASSERT_EQ(differences(got.states[f], want.states[f]), "")
                    << "shape " << shape << " period " << period << " after frame " << f;
        }
    }
}

// A sample makes no tick above 110837 Hz on the Spectrum's clock (16 chip
// clocks of 1773400 Hz) and above 62500 Hz on the CPC's (1000000 Hz): a period
// written below a counter that ran on under period 0 then waits for the next
// sample with a tick, and a second write of the period may come first, a few
// T-states later (18.5 T-states a sample at 192000 Hz). Every fifth frame
// writes R11 and then R11 or R12 that close together: the first sets a
// period of 1 to 40 ticks, far below the counter after four frames of period
// 0 (some 8800 ticks), the second changes it before the catch-up; the frame
// after puts the period back to 0.
TEST_F(PsgFastBoundsTest, APeriodChangedAgainBeforeTheCatchUpTickMatchesTheSampleStep) {
    for (const int rate : {62500, 70000, 96000, 110837, 120000, 150000, 192000}) {
        for (uint32_t seed = 1; seed <= 4; seed++) {
            std::mt19937 rng(seed * 2654435761u + uint32_t(rate));
            frame_tstates = 70938;
            std::vector<frame_script> tune(30);
            tune[0].writes = {{7, 0x3F, 0}, {8, 0x10, 0}, {13, int(rng() % 16), 0}};
            for (size_t f = 4; f + 1 < tune.size(); f += 5) {
                const uint64_t t = rng() % 60000, gap = 1 + rng() % 64;
                const int second = rng() % 2 ? 11 : 12;
                tune[f].writes = {{11, 1 + int(rng() % 40), t}, {second, 1 + int(rng() % 255), t + gap}};
                tune[f + 1].writes = {{11, 0, 100}, {12, 0, 100}};
            }
            if (seed % 2 == 0) tune[2].reset_cpc_after = 0;  // on the CPC's clock
            tune[2].writes.push_back({7, 0x3F, 0});
            tune[2].writes.push_back({8, 0x10, 0});
            SCOPED_TRACE(rate);
            expect_same_as_sample_step(tune, rate, rng, seed);
            if (HasFatalFailure()) return;
        }
    }
}

// The smallest clock steps, which no rate gives but the test entry may leave
// (psg_reset sets 0): no time passes, or a tick takes a million samples.
// Only the noise at period 0 moves, a shift every sample, and the periods
// written below their counters bring one edge each.
TEST_F(PsgFastBoundsTest, TheSmallestClockStepsMatchTheSampleStep) {
    for (const uint32_t step : {0u, 1u, 2u, 3u, 255u, 65536u}) {
        std::mt19937 rng(step + 17);
        frame_tstates = 70938;
        std::vector<frame_script> tune = make_tune(rng, 12);
        for (frame_script &f : tune) f.reset_cpc_after = -1;  // the reset would set the clock
        forced_step = true;
        forced_clock_step = step;
        SCOPED_TRACE(step);
        expect_same_as_sample_step(tune, 44100, rng, step);
        forced_step = false;
        if (HasFatalFailure()) return;
    }
}

// Edges on the last sample of the caller's arrays: on the CPC's clock at
// 62500 Hz a sample is exactly two tone units and one tick (a clock step of
// 2^20), so a tone's edge falls exactly on a sample's end whenever the counter
// reaches the period there. The arrays are pieces of 1 to 40 samples and the
// periods 1 to 40 units, with writes of the volumes every few samples; a
// piece ends on an edge over and over, on slow tones and short ones, fixed,
// enveloped and gated, and every store past a piece's end shows in the
// guard samples after it.
TEST_F(PsgFastBoundsTest, EdgesOnTheArraysLastSampleStayWithinIt) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::mt19937 rng(seed * 40503);
        frame_tstates = 70938;
        std::vector<frame_script> tune(8);
        tune[0].reset_cpc_after = 0;
        for (frame_script &f : tune) {
            auto write = [&f](int reg, int value, uint64_t t) { f.writes.push_back({reg, value, t}); };
            write(7, seed % 2 ? int(rng() % 8) << 3 : 0x38, 0);  // every tone on, the noise on some or none
            write(11, int(rng() % 8), 0);
            for (int k = 0; k < 3; k++) {
                write(2 * k, 1 + int(rng() % 40), 0);
                write(2 * k + 1, 0, 0);
            }
            // 64 T-states a sample: every write on a sample's start.
            for (uint64_t t = 64; t < 80000; t += 64 * (1 + rng() % 24)) write(8 + int(rng() % 3), rng() % 4 ? 15 : 0x10, t);
        }
        expect_same_as_sample_step(tune, 62500, rng, seed, 40);
        if (HasFatalFailure()) return;
    }
}

// Many envelope steps at once against as many single steps, from every
// shape and every step of its row, the first and the second cycle: every
// count to 100, and counts around whole rounds of 32 up to some thousands.
TEST_F(PsgFastBoundsTest, ManyEnvelopeStepsAtOnceAreAsManySingleSteps) {
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 100; n++) counts.push_back(n);
    for (uint32_t n : {127u, 128u, 129u, 1000u, 1023u, 1024u, 2217u, 4111u}) counts.push_back(n);
    for (int shape = 0; shape < 16; shape++) {
        for (uint32_t step = 0; step < 32; step++) {
            psg_reset();
            psg_registers[13] = uint8_t(shape);
            psg_chip.envelope_step = step;
            psg_chip.envelope_level = psg_envelope_levels[shape][step];
            const psg_chip_state from = psg_chip;
            psg_chip_state walked = from;  // after `done` single steps
            uint32_t done = 0;
            for (const uint32_t n : counts) {
                psg_chip = walked;
                for (; done < n; done++) psg_envelope_advance();
                walked = psg_chip;
                const chip_state want = capture();
                psg_chip = from;
                psg_envelope_advance_by(n);
                ASSERT_EQ(differences(capture(), want), "") << "shape " << shape << " step " << step << ", " << n << " steps";
            }
        }
    }
}

// An envelope nobody hears, as trackers leave it: period 0 (a step every
// tick) or a few ticks, every shape written again at random times, the
// channels on fixed volumes (0 among them, with the noise on: a silent
// channel), until a channel takes the envelope in mid-frame and hears the
// level the unheard steps left, or a period written below the counter that
// period 0 let run on catches the envelope up. Every third frame is not
// written at all.
TEST_P(PsgFastTest, AnUnheardEnvelopeMatchesTheSampleStep) {
    const int rate = GetParam();
    frame_tstates = 70938;
    for (int shape = 0; shape < 16; shape++) {
        std::mt19937 rng(uint32_t(shape * 977 + rate));
        std::vector<frame_script> tune(12);
        for (size_t i = 0; i < tune.size(); i++) {
            frame_script &f = tune[i];
            if (i % 3 == 2) continue;  // a frame unwritten: blocks of one length, the noise shifting on unheard
            uint64_t t = rng() % 2000;
            auto write = [&](int reg, int value) {
                if (t < frame_tstates) f.writes.push_back({reg, value, t});
                t += 1 + rng() % 9000;
            };
            write(7, int(rng() % 64));
            write(11, rng() % 3 ? 0 : int(rng() % 4));
            write(12, 0);
            for (int k = 0; k < 3; k++) write(8 + k, rng() % 3 ? 0 : int(rng() % 16));
            write(13, rng() % 4 ? shape : int(rng() % 16));
            if (rng() % 2) write(8 + int(rng() % 3), 0x10);
            if (rng() % 4 == 0) write(11, 1 + int(rng() % 40));
        }
        tune[6].reset_cpc_after = 0;
        expect_same_as_sample_step(tune, rate, rng, uint32_t(shape));
        if (HasFatalFailure()) return;
    }
}

// 450 Hz puts nearly 512 tone units in a sample, past the vector path for
// short tones, and blocks of eight samples, one vector.
INSTANTIATE_TEST_SUITE_P(Rates, PsgFastTest, ::testing::Values(50, 450, 1000, 8000, 11025, 44100, 48000, 96000, 150000, 192000));

} // namespace
