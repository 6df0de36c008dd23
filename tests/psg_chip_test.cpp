// The AY chip on its own: the write log, the tone channels, the noise register and
// the envelope shapes, sample by sample through the chip's defining step
// (psg_render_sample), with every expectation worked out from the chip's clock.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "cpu.h"
#include "fake/dsp_fake.h"
#include "options.h"
#include "ports.h"
#include "psg.h"
#include "sound.h"

namespace {

using test_cases::PrintTo;

using channels = std::array<int, 3>;

constexpr int loud = 7168;  // amplitude of volume 15
constexpr uint32_t spectrum_step = 2635409;  // 1773400 Hz x 65536 / 44100
constexpr uint32_t cpc_step = 1486077;       // 1000000 Hz x 65536 / 44100

// Mixer values: bit k switches tone k off, bit k+3 noise k off.
constexpr int only_tone_a = 0x3E;
constexpr int only_noise_a = 0x37;
constexpr int all_off = 0x3F;

class PsgTest : public ::testing::Test {
protected:
    void SetUp() override { open_at(44100); }
    void TearDown() override { sound_reset(); }

    static void open_at(int rate) { fake_dsp_open_mono_chip(rate); }

    // The first T-state whose write lands at sample s.
    static uint64_t at_sample(int s) {
        const uint64_t scale = 50 * frame_tstates;
        return (uint64_t(s) * scale + sample_rate - 1) / sample_rate;
    }

    static void write(int reg, int value, int sample = 0) { psg_log_write(reg, value, at_sample(sample)); }

    static std::vector<channels> frame() {
        std::vector<channels> out(frame_samples);
        psg_index_log();
        for (int l = 0; l < frame_samples; l++) psg_render_sample(l, out[l].data());
        psg_end_frame();
        return out;
    }

    static std::vector<int> channel_a(int frames) {
        std::vector<int> a;
        for (int f = 0; f < frames; f++)
            for (const channels &c : frame()) a.push_back(c[0]);
        return a;
    }
};

// ---- The log ----

TEST_F(PsgTest, RegisterFifteenIsNeverLoggedAndFourteenIsSilent) {
    const int before = psg_log_count;
    psg_log_write(15, 0xAA, 0);
    EXPECT_EQ(psg_log_count, before);
    write(7, all_off);
    write(14, 0xFF);
    for (const channels &c : frame()) EXPECT_EQ(c, (channels{0, 0, 0}));
    EXPECT_EQ(psg_registers[14], 0xFF);
    EXPECT_EQ(psg_registers[15], 0);
}

TEST_F(PsgTest, TheWriteAfterTheLogIsFullIsDropped) {
    psg_output_opened();  // an empty log: the frame's own writes only
    write(7, all_off);
    for (int i = 1; i < psg_log_size; i++) write(8, 5);
    ASSERT_EQ(psg_log_count, psg_log_size);
    write(8, 15);  // the 8001st
    EXPECT_EQ(psg_log_count, psg_log_size);
    for (const channels &c : frame()) ASSERT_EQ(c[0], psg_amplitude[5]);
}

// Writes carried from the frame before come ahead of the frame's own and take
// none of its room: the frame still logs psg_log_size writes of its own.
TEST_F(PsgTest, CarriedWritesLeaveTheFrameItsWholeLog) {
    psg_output_opened();
    write(7, all_off);
    psg_log_write(8, 15, frame_tstates);  // stamped at the frame end: carried
    psg_log_write(9, 15, frame_tstates + 11);
    frame();
    ASSERT_EQ(psg_log_count, 2);
    for (int i = 1; i < psg_log_size; i++) write(10, 5);
    write(10, 15);  // the frame's 8000th
    ASSERT_EQ(psg_log_count, 2 + psg_log_size);
    write(10, 9);  // the 8001st
    EXPECT_EQ(psg_log_count, 2 + psg_log_size);
    for (const channels &c : frame()) ASSERT_EQ(c, (channels{loud, loud, loud}));
}

TEST_F(PsgTest, WritesWhileTheOutputIsClosedAreDropped) {
    sound_close();
    const int before = psg_log_count;
    psg_log_write(8, 15, 0);
    EXPECT_EQ(psg_log_count, before);
    psg_reset_spectrum();
    EXPECT_EQ(psg_log_count, 0);
    psg_log_write(8, 15, 0);
    EXPECT_EQ(psg_log_count, 0);
}

TEST_F(PsgTest, WritesWithinOneSampleApplyInOrderAndTheLastValueSounds) {
    write(7, all_off);
    write(8, 15, 10);
    write(8, 3, 10);
    write(9, 0x10, 10);
    write(13, 4, 10);  // attack: the envelope starts at 0 ...
    write(13, 0, 10);  // ... and this restart at 15 comes last
    const std::vector<channels> f = frame();
    EXPECT_EQ(f[9], (channels{0, 0, 0}));
    EXPECT_EQ(f[10], (channels{psg_amplitude[3], loud, 0}));
}

TEST_F(PsgTest, ResetQueuesZeroWritesAheadOfTheTunesOwn) {
    write(7, only_tone_a);
    write(8, 15);
    write(0, 100);
    frame();
    psg_reset_spectrum();
    // Only the tune's mixer and volume: the tone period is back to 1 and the
    // volume of B stays 0 although it was never written since the reset.
    write(7, all_off);
    write(8, 15);
    for (const channels &c : frame()) ASSERT_EQ(c, (channels{loud, 0, 0}));
    EXPECT_EQ(psg_chip.tone_period[0], 1u);
    EXPECT_EQ(psg_clock_step, spectrum_step);
}

TEST_F(PsgTest, ResetDropsTheWritesOfTheFrameSoFar) {
    write(7, all_off);
    write(8, 15);
    psg_reset_spectrum();
    for (const channels &c : frame()) ASSERT_EQ(c, (channels{0, 0, 0}));
}

TEST_F(PsgTest, AWriteStampedAtTheFrameEndSoundsFromTheNextFramesFirstSample) {
    write(7, all_off);
    psg_log_write(8, 15, frame_tstates);
    psg_log_write(9, 15, frame_tstates + 11);
    for (const channels &c : frame()) ASSERT_EQ(c, (channels{0, 0, 0}));
    write(9, 4);  // the next frame's own write comes after the carried ones
    const std::vector<channels> next = frame();
    EXPECT_EQ(next[0], (channels{loud, psg_amplitude[4], 0}));
    EXPECT_EQ(next.back(), (channels{loud, psg_amplitude[4], 0}));
}

// Every stamp of a frame and then some, and stamps far beyond any frame, get
// sample_rate x tstates / (50 x frame_tstates), held at the 16 bits of
// sample_index: on both machines' frames, one 20480 samples long, and at
// rates from the lowest to one whose frame holds more than 16 bits of samples;
// and frames of 2^45 and 2^50 T-states, which only a test sets, where the rate
// times a stamp passes 64 bits.
TEST_F(PsgTest, EveryStampIndexesAsThePlainQuotient) {
    struct clock {
        int rate;
        uint64_t frame_length, step;
    };
    const uint64_t t45 = uint64_t(1) << 45, t50 = uint64_t(1) << 50;
    const clock clocks[] = {{8000, 70938, 1},   {44100, 70938, 1},        {44100, 80000, 1}, {192000, 80000, 1},
                            {48000, 882 * 20480, 97}, {4000000, 70938, 1}, {11025, 70938, 1},
                            {192000, t45, t45 / 3000 + 1}, {44100, t50, t50 / 3000 + 7}};
    for (const clock &c : clocks) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, frame of " + std::to_string(c.frame_length));
        open_at(c.rate);
        frame_tstates = c.frame_length;
        std::vector<uint64_t> stamps;
        for (uint64_t t = 0; t <= 3 * c.frame_length; t += c.step) stamps.push_back(t);
        for (const uint64_t t : {uint64_t(1) << 32, uint64_t(1) << 40, uint64_t(5'000'000'000'000), UINT64_MAX})
            stamps.push_back(t);
        for (size_t from = 0; from < stamps.size(); from += psg_log_capacity) {
            const size_t count = std::min<size_t>(psg_log_capacity, stamps.size() - from);
            for (size_t i = 0; i < count; i++) psg_log[i] = {stamps[from + i], 0xABCD, 8, 0};
            psg_log_count = int(count);
            psg_index_log();
            for (size_t i = 0; i < count; i++) {
                const uint64_t t = stamps[from + i];
                const unsigned __int128 q = static_cast<unsigned __int128>(c.rate) * t / (50 * c.frame_length);
                ASSERT_EQ(psg_log[i].sample_index, q > 0xFFFF ? 0xFFFF : unsigned(q)) << "T-state " << t;
            }
        }
        psg_log_count = 0;
    }
}

// t k / d by the multiplication of psg_scale at both ends of its reach: every
// t up to the limit it gives, for the largest divisors it takes.
TEST(PsgScale, TheQuotientIsExactUpToTheLimit) {
    struct ask {
        uint64_t k, d, most;
    };
    const ask asks[] = {{44100, 50 * 70938, 2 * 70938},
                        {882 * 20480, 70938, 2 * 70938},
                        {3, 7, 1000},
                        {1, (uint64_t(1) << 31) - 1, uint64_t(1) << 31},  // t = d - 1 misses 1 by 1/d
                        {UINT32_MAX, (uint64_t(1) << 31) - 1, (uint64_t(1) << 32) + 1},
                        {1, (uint64_t(1) << 62) + 1, 1},
                        {UINT64_MAX, 3, 1000}};
    for (const ask &a : asks) {
        const psg_scale c = psg_scale_for(a.k, a.d, a.most);
        SCOPED_TRACE(std::to_string(a.k) + " / " + std::to_string(a.d) + ", limit " + std::to_string(c.limit));
        ASSERT_LE(c.limit, a.most);
        std::vector<uint64_t> ts;
        for (uint64_t t = 0; t < 5000 && t <= c.limit; t++) ts.push_back(t);
        for (uint64_t back = 0; back < 5000 && back <= c.limit; back++) ts.push_back(c.limit - back);
        for (const uint64_t t : ts)
            ASSERT_EQ(psg_scale_apply(t, c), uint64_t(static_cast<unsigned __int128>(t) * a.k / a.d)) << "t " << t;
    }
    EXPECT_EQ(psg_scale_for(1, uint64_t(1) << 62, 2).limit, 0u);  // d most of 2^63: beyond the shift
    EXPECT_GT(psg_scale_for(44100, 50 * 70938, 2 * 70938).limit, 0u);
}

TEST_F(PsgTest, AWriteInTheFramesLastPartSampleIsCarried) {
    open_at(11025);  // 220.5 samples per frame: the frame holds 220
    ASSERT_EQ(frame_samples, 220);
    write(7, all_off);
    psg_log_write(8, 15, frame_tstates - 1);
    for (const channels &c : frame()) ASSERT_EQ(c[0], 0);
    EXPECT_EQ(frame()[0][0], loud);
}

TEST_F(PsgTest, ResetDropsCarriedWrites) {
    write(7, all_off);
    psg_log_write(8, 15, frame_tstates);
    frame();
    psg_reset_spectrum();
    write(7, all_off);
    for (const channels &c : frame()) ASSERT_EQ(c[0], 0);
}

// ---- Tones ----

// Samples of a tone of half-period p on channel A at full volume, from the
// chip's clock alone: edge n falls at chip clock 8np, and a sample of
// spectrum_step/65536 clocks shows the average of the square wave over its
// tone units. The wave starts low.
std::vector<int> expected_tone(uint32_t p, uint32_t step, int samples) {
    std::vector<int> v;
    uint64_t edges_before = 0;
    for (int l = 0; l < samples; l++) {
        const uint64_t units_before = uint64_t(l) * step >> 19, units_after = uint64_t(l + 1) * step >> 19;
        const uint64_t edges_after = units_after / p;
        const int start = (edges_before & 1) ? loud : -loud;
        if (edges_after - edges_before >= 2) {
            v.push_back(-loud);
        } else if (edges_after == edges_before + 1) {
            const uint64_t g = units_after - units_before;
            const uint64_t after_edge = units_after - edges_after * p;
            const int c = int(after_edge * 2 * loud / g);
            v.push_back(start > 0 ? start - c : start + c);
        } else {
            v.push_back(start);
        }
        edges_before = edges_after;
    }
    return v;
}

struct tone_case {
    const char *name;
    int period_register;  // as written to R1:R0
    uint32_t plays_as;
};

class PsgToneTest : public PsgTest, public ::testing::WithParamInterface<tone_case> {};

TEST_P(PsgToneTest, FlipsEveryEightPeriodChipClocks) {
    const tone_case &t = GetParam();
    write(7, only_tone_a);
    write(8, 15);
    write(0, t.period_register & 0xFF);
    write(1, t.period_register >> 8);
    EXPECT_EQ(channel_a(3), expected_tone(t.plays_as, spectrum_step, 3 * frame_samples));
}

INSTANTIATE_TEST_SUITE_P(Periods, PsgToneTest,
                         ::testing::Values(tone_case{"zero_plays_as_one", 0, 1}, tone_case{"one", 1, 1},
                                           tone_case{"two_edges_a_sample", 2, 2},
                                           tone_case{"three", 3, 3}, tone_case{"middle_a", 126, 126},
                                           tone_case{"low", 1000, 1000}, tone_case{"longest", 0xFFF, 0xFFF},
                                           tone_case{"high_nibble_ignored", 0xF07D, 0x07D}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PsgTest, AnEdgeInMidSampleGivesTheAverage) {
    // 40.2 clocks a sample are 5 whole tone units (5 x 524288 <= 2635409).
    // Period 4: the edge at unit 4 leaves sample 0 low for 4 units, high for 1,
    // so it is -7168 + 1 x 2 x 7168 / 5; sample 1 (units 5..10) is high for 3
    // units and low for 2 after the edge at unit 8.
    write(7, only_tone_a);
    write(8, 15);
    write(0, 4);
    const std::vector<int> a = channel_a(1);
    EXPECT_EQ(a[0], -7168 + 2867);
    EXPECT_EQ(a[1], 7168 - 5734);
}

TEST_F(PsgTest, ToneAboveHalfTheSampleRateIsTheLowLevel) {
    write(7, only_tone_a);
    write(8, 15);
    write(0, 2);  // 5 units a sample: 2 or 3 edges in every sample
    for (int v : channel_a(2)) ASSERT_EQ(v, -loud);
}

TEST_F(PsgTest, ToneAndNoiseOffFollowTheVolume) {
    write(7, all_off);
    write(8, 15, 0);
    write(8, 7, 300);
    write(8, 0x2C, 600);  // bits 5 to 7 are ignored
    const std::vector<int> a = channel_a(1);
    EXPECT_EQ(a[299], loud);
    EXPECT_EQ(a[300], psg_amplitude[7]);
    EXPECT_EQ(a[599], psg_amplitude[7]);
    EXPECT_EQ(a[600], psg_amplitude[12]);
}

// The chip's sixteen output levels: its DAC's measured curve scaled so that
// volume 15 is 7168, a third of the 21504 the three channels may reach
// together. The curve is near logarithmic, each step 1.18 (at the top) to 1.62
// times the one below, and volume 0 is silent.
TEST_F(PsgTest, EveryVolumeSoundsAtItsLevelOfTheCurve) {
    constexpr int curve[16] = {0, 99, 147, 208, 304, 443, 607, 981, 1212, 1897, 2528, 3225, 4088, 4926, 6080, 7168};
    write(7, all_off);
    for (int v = 0; v < 16; v++)
        for (int reg = 8; reg <= 10; reg++) write(reg, v, 50 * v);
    const std::vector<channels> f = frame();
    for (int l = 0; l < 16 * 50; l++)
        ASSERT_EQ(f[l], (channels{curve[l / 50], curve[l / 50], curve[l / 50]})) << "volume " << l / 50;
}

TEST_F(PsgTest, AShorterPeriodCutsTheCounterOnlyFromTwicePeriodUp) {
    // One frame of period 256: 882 samples of 2635409 / 2^19 units are 4433
    // whole units, so the counter stands at 4433 mod 256 = 81 and the wave, 17
    // edges on from low, is high; each of the next two samples adds
    // floor(883 x 2635409 / 2^19) - 4433 = 5 and 4443 - 4438 = 5 units. The cut
    // keeps the counter's place within a whole cycle of two half-periods, so
    // the wave's side must come out as if the new period had always run: a cut
    // modulo one period would leave the same counter on the other side.
    struct row {
        int period;
        uint32_t counter_after;  // after the write and the first sample
        int high_after;          // the wave's side then
        int first, second;       // the two samples
    };
    const row rows[] = {
        // 81 >= 60: 81 mod 60 = 21, then 26, below the period. The next sample
        // reaches 30 after 4 of its 5 units: high for 4, low for 1.
        {30, 26, 1, loud, loud - 1 * 2 * loud / 5},
        // 81 < 100 stays: 86 reaches the period once, 36 units back, before the
        // sample began, so the sample stays high and the wave goes low after it.
        {50, 36, 0, loud, -loud},
        // 81 >= 50: 81 mod 50 = 31 is past the period already, half a cycle
        // on: one edge at once, 36 - 25 = 11 remain, and the wave goes low.
        {25, 11, 0, loud, -loud},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("period " + std::to_string(r.period));
        open_at(44100);
        write(7, only_tone_a);
        write(8, 15);
        write(0, 0);
        write(1, 1);
        frame();
        ASSERT_EQ(psg_chip.tone_counter[0], 81u);
        ASSERT_EQ(int(psg_chip.tone_high[0]), 1);
        write(0, r.period);
        write(1, 0);
        psg_index_log();
        int first[3], second[3];
        psg_render_sample(0, first);
        EXPECT_EQ(psg_chip.tone_period[0], uint32_t(r.period));
        EXPECT_EQ(psg_chip.tone_counter[0], r.counter_after);
        EXPECT_EQ(int(psg_chip.tone_high[0]), r.high_after);
        psg_render_sample(1, second);
        EXPECT_EQ(first[0], r.first);
        EXPECT_EQ(second[0], r.second);
        psg_end_frame();
    }
}

TEST_F(PsgTest, CpcSwitchInMidFrameDropsEarlierWritesAndChangesTheClock) {
    write(7, only_tone_a);
    write(8, 15);
    write(0, 100);
    machine_kind = MACHINE_UNDECIDED;
    EXPECT_EQ(port_out(0xF4, 0, 7, 35000), 0u);  // the PPI's port A: a CPC tune, early enough to keep the clock
    EXPECT_EQ(machine_kind, MACHINE_CPC);
    EXPECT_EQ(frame_tstates, 80000u);
    EXPECT_EQ(psg_clock_step, cpc_step);
    auto cpc_write = [](int reg, int value) {
        const uint64_t at = 40000;  // sample 44100 x 40000 / (50 x 80000) = 441
        port_out(0xF4, 0, reg, at);
        port_out(0xF6, 0, 0xC0, at);
        port_out(0xF4, 0, value, at);
        port_out(0xF6, 0, 0x80, at);
    };
    cpc_write(7, only_tone_a);
    cpc_write(8, 15);
    cpc_write(0, 100);
    const std::vector<int> a = channel_a(2);
    for (int l = 0; l < 441; l++) ASSERT_EQ(a[l], 0) << l;
    // From sample 441 a tone of period 100 on the CPC clock. Until then the
    // reset's period 1 flipped the wave at every tone unit since sample 0, so it
    // starts high when an odd number of units has passed; the first edge comes
    // 100 units after the write.
    const uint64_t start_units = uint64_t(441) * cpc_step >> 19;
    const int start = (start_units & 1) ? loud : -loud;
    const int first_edge = int((((start_units + 100) << 19) + cpc_step - 1) / cpc_step) - 1;
    ASSERT_LT(first_edge + 1, int(a.size()));
    for (int l = 441; l < first_edge; l++) ASSERT_EQ(a[l], start) << l;
    const uint64_t edge_end = uint64_t(first_edge + 1) * cpc_step >> 19;
    const uint64_t edge_units = edge_end - (uint64_t(first_edge) * cpc_step >> 19);
    const int c = int((edge_end - start_units - 100) * 2 * loud / edge_units);
    EXPECT_EQ(a[first_edge], start > 0 ? start - c : start + c);
    EXPECT_EQ(a[first_edge + 1], -start);
}

// ---- Noise ----

uint32_t lfsr_next(uint32_t s) { return (s >> 1) | (((s ^ (s >> 2)) & 1) << 16); }

class PsgNoiseRateTest : public PsgTest, public ::testing::WithParamInterface<int> {};

TEST_P(PsgNoiseRateTest, PeriodZeroShiftsOncePerSample) {
    open_at(GetParam());
    write(7, only_noise_a);
    write(8, 15);
    write(6, 0);
    uint32_t s = psg_chip.noise_shift;
    for (int v : channel_a(2)) {
        ASSERT_EQ(v, (s & 1) ? loud : 0);
        s = lfsr_next(s);
    }
    EXPECT_EQ(psg_chip.noise_shift, s);
}

INSTANTIATE_TEST_SUITE_P(Rates, PsgNoiseRateTest, ::testing::Values(11025, 44100, 96000));

TEST_F(PsgTest, NoisePeriodCountsTicksOfSixteenClocks) {
    write(7, only_noise_a);
    write(8, 15);
    write(6, 0xE3);  // period 3: bits 5..7 ignored
    uint32_t s = psg_chip.noise_shift;
    uint64_t shifts = 0;
    const std::vector<int> a = channel_a(2);
    for (size_t l = 0; l < a.size(); l++) {
        ASSERT_EQ(a[l], (s & 1) ? loud : 0) << l;
        // ticks so far at the sample's end; a shift every third tick
        const uint64_t due = (uint64_t(l + 1) * spectrum_step >> 20) / 3;
        for (; shifts < due; shifts++) s = lfsr_next(s);
    }
}

TEST_F(PsgTest, NoiseRunsOnAcrossTracks) {
    write(7, only_noise_a);
    write(6, 0);
    frame();
    const uint32_t s = psg_chip.noise_shift;
    psg_reset_spectrum();
    EXPECT_EQ(psg_chip.noise_shift, s);
    sound_close();
    fake_dsp_next.rate = 44100;
    ASSERT_EQ(sound_open(), 1);
    EXPECT_EQ(psg_chip.noise_shift, s);
}

// ---- Envelope ----

// Levels after k steps from a restart, written out from the chip's shape table.
struct shape_case {
    const char *name;
    int shape;
    int period;
    std::function<int(int)> level;
};

int down_then(int k, int after) { return k < 16 ? 15 - k : after; }
int up_then(int k, int after) { return k < 16 ? k : after; }

class PsgEnvelopeTest : public PsgTest, public ::testing::WithParamInterface<shape_case> {};

TEST_P(PsgEnvelopeTest, LevelsFollowTheShape) {
    const shape_case &c = GetParam();
    write(7, all_off);
    write(8, 0x10);
    write(11, c.period & 0xFF);
    write(12, c.period >> 8);
    write(13, c.shape | 0xF0);  // the top four bits are ignored
    // A step every period ticks (one per tick for period 0), a tick every 16
    // clocks from the restart; each sample shows the level before its own steps.
    const int ticks_per_step = c.period ? c.period : 1;
    const std::vector<int> a = channel_a(2);
    for (size_t l = 0; l < a.size(); l++) {
        const int steps = int((uint64_t(l) * spectrum_step >> 20) / ticks_per_step);
        ASSERT_EQ(a[l], psg_amplitude[c.level(steps)]) << "sample " << l << " step " << steps;
    }
}

const shape_case shapes[] = {
    {"s0", 0, 9, [](int k) { return down_then(k, 0); }},
    {"s1", 1, 9, [](int k) { return down_then(k, 0); }},
    {"s2", 2, 9, [](int k) { return down_then(k, 0); }},
    {"s3", 3, 9, [](int k) { return down_then(k, 0); }},
    {"s4", 4, 9, [](int k) { return up_then(k, 0); }},
    {"s5", 5, 9, [](int k) { return up_then(k, 0); }},
    {"s6", 6, 9, [](int k) { return up_then(k, 0); }},
    {"s7", 7, 9, [](int k) { return up_then(k, 0); }},
    {"s8_saw_down", 8, 9, [](int k) { return 15 - k % 16; }},
    {"s9", 9, 9, [](int k) { return down_then(k, 0); }},
    {"s10_triangle_down", 10, 9, [](int k) { return k % 32 < 16 ? 15 - k % 32 : k % 32 - 16; }},
    {"s11", 11, 9, [](int k) { return down_then(k, 15); }},
    {"s12_saw_up", 12, 9, [](int k) { return k % 16; }},
    {"s13", 13, 9, [](int k) { return up_then(k, 15); }},
    {"s14_triangle_up", 14, 9, [](int k) { return k % 32 < 16 ? k % 32 : 31 - k % 32; }},
    {"s15", 15, 9, [](int k) { return up_then(k, 0); }},
    {"s8_period_zero_steps_every_tick", 8, 0, [](int k) { return 15 - k % 16; }},
    {"s14_period_one", 14, 1, [](int k) { return k % 32 < 16 ? k % 32 : 31 - k % 32; }},
    {"s10_long_period", 10, 300, [](int k) { return k % 32 < 16 ? 15 - k % 32 : k % 32 - 16; }},
};

INSTANTIATE_TEST_SUITE_P(Shapes, PsgEnvelopeTest, ::testing::ValuesIn(shapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PsgTest, WritingTheShapeAgainRestartsIt) {
    write(7, all_off);
    write(8, 0x10);
    write(11, 1);
    write(13, 8);
    write(13, 8, 200);  // the same value: a restart all the same
    const std::vector<int> a = channel_a(1);
    EXPECT_NE(a[199], loud);
    EXPECT_EQ(a[200], loud);
    EXPECT_EQ(a[201], psg_amplitude[13]);  // 2 steps of one tick in sample 200
}

} // namespace

namespace {

// The sanitizer build stops at a closed form used outside its proof, and names
// the premise: here a quotient asked of a reciprocal past the dividends for
// which it is exact, and a scale past its limit.
TEST(Proofs, ABrokenPremiseStopsTheSanitizerBuild) {
#if !ZIRPA_PROOF_CHECKS
    GTEST_SKIP() << "the premises are checked in the sanitizer build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const psg_divider by = psg_divider_for(3);
    EXPECT_EQ(psg_divide(by.x_limit, by), by.x_limit / 3);
    EXPECT_DEATH(psg_divide(by.x_limit + 1, by), "a closed form used outside its proof: x <= by.x_limit");
    const psg_scale c = psg_scale_for(44100, 50 * 70938, 2 * 70938);
    ASSERT_EQ(c.limit, 2u * 70938);
    EXPECT_EQ(psg_scale_apply(70938, c), 882u);
    EXPECT_DEATH(psg_scale_apply(c.limit + 1, c), "t <= c.limit");
#endif
}

} // namespace
