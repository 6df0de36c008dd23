// Whole frames as they reach the audio output: the beeper's weighted edges and
// its pseudo-stereo echo, mono, plain and delay-line stereo, the silence test,
// the fade and the device's grants. A stand-in audio output keeps every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "case_name.h"
#include "cpu.h"
#include "fake/dsp_fake.h"
#include "options.h"
#include "psg.h"
#include "sound.h"

namespace {

using test_cases::PrintTo;

constexpr int high = 10240;
constexpr int loud = 7168;  // an AY channel at volume 15

struct settings {
    int rate = 44100;
    int is_stereo = 1;
    int abc = 0;
    int narrow = 0;
    int pseudo = 0;
    int placed = 1;  // the AY channels placed by their delays (0: plain stereo)
};

class SoundTest : public ::testing::Test {
protected:
    void TearDown() override { sound_reset(); }

    static void open(const settings &s) {
        sound_reset();
        psg_reset();
        stereo = s.is_stereo;
        abc_stereo = s.abc;
        narrow_stereo = s.narrow;
        beeper_pseudo_stereo = s.pseudo;
        ay_stereo = s.placed;
        fake_dsp_next = {};
        fake_dsp_next.rate = s.rate;
        fake_dsp_frames.clear();
        frame_tstates = 70938;
        tstates = 0;
        ASSERT_EQ(sound_open(), 1);
        psg_reset_spectrum();
    }

    static uint64_t at_sample(int s) { return (uint64_t(s) * 50 * frame_tstates + sample_rate - 1) / sample_rate; }

    static void write(int reg, int value, int sample = 0) { psg_log_write(reg, value, at_sample(sample)); }

    // Channel k of the AY steady at full volume from the given sample on.
    static void channel_on(int k, int sample) {
        write(7, 0x3F);
        write(8 + k, 15, sample);
    }

    static void beeper_at(uint64_t t, int bit) {
        tstates = t;
        beeper_set_level(bit);
    }

    // Renders and returns the frame written.
    static std::vector<int16_t> render(int *had_sound = nullptr) {
        const size_t before = fake_dsp_frames.size();
        const int r = sound_render_frame(1);
        if (had_sound) *had_sound = r;
        EXPECT_EQ(fake_dsp_frames.size(), before + 1);
        return fake_dsp_frames.back();
    }

    // The first sample at which one side of a stereo frame is non-zero.
    static int first_sound(const std::vector<int16_t> &f, int side) {
        for (size_t j = 0; 2 * j < f.size(); j++)
            if (f[2 * j + side] != 0) return int(j);
        return -1;
    }
};

// The fixture's opening for the free helpers below.
struct SoundTestOpener : SoundTest {
    static void open_for(const settings &s) { open(s); }
};
void SoundTest_open(const settings &s) { SoundTestOpener::open_for(s); }

// ---- Opening ----

TEST_F(SoundTest, OpeningSizesTheFrameFromTheGrantedRate) {
    open({.rate = 22050});
    EXPECT_EQ(frame_samples, 441);
    EXPECT_EQ(render().size(), 882u);
    sound_close();
    EXPECT_EQ(sound_active, 0);
    EXPECT_EQ(fake_dsp_open_now, 0);
}

TEST_F(SoundTest, AMonoGrantDropsTheStereoPlacements) {
    sound_reset();
    stereo = 1;
    beeper_pseudo_stereo = 1;
    fake_dsp_next = {.ok = 1, .rate = 0, .stereo = 0};
    ASSERT_EQ(sound_open(), 1);
    EXPECT_EQ(ay_stereo, 0);
    EXPECT_EQ(beeper_pseudo_stereo, 0);
    EXPECT_EQ(frame_samples, 882);
}

TEST_F(SoundTest, AFailedDeviceLeavesTheOutputClosed) {
    sound_reset();
    fake_dsp_next.ok = 0;
    EXPECT_EQ(sound_open(), 0);
    EXPECT_EQ(sound_active, 0);
    fake_dsp_next = {.ok = 1, .rate = 40, .stereo = -1};  // less than one sample a frame
    EXPECT_EQ(sound_open(), 0);
    EXPECT_EQ(sound_active, 0);
    EXPECT_EQ(fake_dsp_open_now, 0);
}

// ---- Beeper ----

TEST_F(SoundTest, AQuietFrameIsTheBeeperLevel) {
    open({.is_stereo = 0});
    for (int16_t v : render()) ASSERT_EQ(v, 0);
}

TEST_F(SoundTest, BeeperEdgesAreWeightedByTheirPlaceInTheSample) {
    open({.is_stereo = 0});
    frame_tstates = 88200;  // 100 T-states a sample at 44100 Hz
    beeper_at(0, 1);        // fall at the very start of sample 0
    beeper_at(150, 0);      // rise in the middle of sample 1
    beeper_at(310, 1);      // fall a tenth into sample 3 ...
    beeper_at(380, 0);      // ... and rise at seven tenths
    beeper_at(380, 0);      // no change, no edge
    beeper_at(88200 - 50, 1);  // fall in the middle of the last sample
    const std::vector<int16_t> f = render();
    EXPECT_EQ(f[0], -high);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], high);
    EXPECT_EQ(f[3], high - (16384 - 2048));  // high 10%, low 70%, high 20%: -4096
    EXPECT_EQ(f[4], high);
    EXPECT_EQ(f[880], high);
    EXPECT_EQ(f[881], 0);
    EXPECT_EQ(render()[0], -high);
}

TEST_F(SoundTest, BeeperEdgeOnTheSpectrumFrame) {
    open({.is_stereo = 0});
    beeper_at(0, 1);
    // 40000 x 882 / 70938 = 497.3357: sample 497, 6875/20480 of the way in
    beeper_at(40000, 0);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(f[496], -high);
    EXPECT_EQ(f[497], high - 6875);
    EXPECT_EQ(f[498], high);
}

TEST_F(SoundTest, AnEdgeAfterTheFrameEndStartsWithTheNextFrame) {
    open({.is_stereo = 0});
    beeper_at(0, 0);                  // rise: the frame is high
    beeper_at(frame_tstates + 10, 1); // the instruction crossing the frame end
    const std::vector<int16_t> f = render();
    for (int16_t v : f) ASSERT_EQ(v, high);
    for (int16_t v : render()) ASSERT_EQ(v, -high);
}

TEST_F(SoundTest, BeeperIsIgnoredWhileClosed) {
    open({.is_stereo = 0});
    sound_close();
    beeper_at(100, 1);
    EXPECT_EQ(beeper_level, 0);
}

TEST_F(SoundTest, PseudoStereoEchoesTheBeeperOnTheRight) {
    // 44100 / 88 = 501 samples of ring; a steady low level v gives (v - 0) / 2
    // on both sides until the ring is full, then 0 left and v right.
    open({.pseudo = 1});
    beeper_at(0, 1);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(f[0], -high / 2);
    EXPECT_EQ(f[1], -high / 2);
    EXPECT_EQ(f[2 * 500], -high / 2);
    EXPECT_EQ(f[2 * 500 + 1], -high / 2);
    EXPECT_EQ(f[2 * 501], 0);
    EXPECT_EQ(f[2 * 501 + 1], -high);
    EXPECT_EQ(f[2 * 881 + 1], -high);
}

TEST_F(SoundTest, PseudoStereoRingIsSizedFromAHighRate) {
    open({.rate = 192000, .pseudo = 1});  // 192000 / 88 = 2181 samples of ring
    beeper_at(0, 1);
    const std::vector<int16_t> f = render();  // 3840 samples
    EXPECT_EQ(f[2 * 2180 + 1], -high / 2);
    EXPECT_EQ(f[2 * 2181 + 1], -high);
}

// ---- AY placement ----

struct placement_case {
    const char *name;
    settings s;
    int channel;
    int left_delay, right_delay;  // samples after the write
};

class SoundPlacementTest : public SoundTest, public ::testing::WithParamInterface<placement_case> {};

TEST_P(SoundPlacementTest, ChannelReachesEachSideAfterItsDelay) {
    const placement_case &c = GetParam();
    open(c.s);
    channel_on(c.channel, 100);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(first_sound(f, 0), 100 + c.left_delay);
    EXPECT_EQ(first_sound(f, 1), 100 + c.right_delay);
    EXPECT_EQ(f[2 * 300], loud);  // both copies at full amplitude
    EXPECT_EQ(f[2 * 300 + 1], loud);
}

// 44100 x 6 / 8000 = 33 samples, 44100 x 3 / 8000 = 16 narrow, 96000 x 6 / 8000 = 72.
INSTANTIATE_TEST_SUITE_P(
    Placements, SoundPlacementTest,
    ::testing::Values(placement_case{"acb_a_left", {}, 0, 0, 33}, placement_case{"acb_b_right", {}, 1, 33, 0},
                      placement_case{"acb_c_centre", {}, 2, 0, 0},
                      placement_case{"abc_b_centre", {.abc = 1}, 1, 0, 0},
                      placement_case{"abc_c_right", {.abc = 1}, 2, 33, 0},
                      placement_case{"narrow_a_left", {.narrow = 1}, 0, 0, 16},
                      placement_case{"narrow_abc_c_right", {.abc = 1, .narrow = 1}, 2, 16, 0},
                      placement_case{"rate_96000", {.rate = 96000}, 0, 0, 72}),
    [](const auto &info) { return std::string(info.param.name); });

// The frame renderer written the plain way, as the machine's description
// gives it: every beeper edge written into the frame as the OUT happens, with
// two 64-bit divisions; the AY one sample step at a time through accumulating
// delay lines (each channel value is added to the current slot of one side and
// to the slot `delay` samples on of the other, and each side's output is its
// current slot); the silence test; the fade dividing every value. A muted
// voice is left out of the frame (each channel has delay lines of its own, so
// that its late copy of the frame before goes too), while the silence test
// hears every voice.
struct reference_frames {
    settings s;
    std::vector<int16_t> frame;
    int level = 0, edge_sample = -1, fill_pos = 0, weight = 0;
    std::vector<int> ring;
    int ring_pos = 0;
    std::array<std::array<int, 1024>, 3> left{}, right{};  // a channel's lines
    int pos = 0;
    int last = -1;
    int fade_on = 0, total = 0, remaining = 0;

    int per_sample() const { return s.is_stereo ? 2 : 1; }

    void put(int i, int v) {
        if (!s.is_stereo) {
            frame[i] = int16_t(v);
        } else if (!s.pseudo) {
            frame[2 * i] = frame[2 * i + 1] = int16_t(v);
        } else {
            const int d = ring[ring_pos];
            frame[2 * i] = int16_t(std::clamp((v - d) / 2, -high, high));
            frame[2 * i + 1] = int16_t(std::clamp((v + d) / 2, -high, high));
            ring[ring_pos] = v;
            ring_pos = (ring_pos + 1) % int(ring.size());
        }
    }

    void start_frame() {
        frame.assign(size_t(frame_samples * per_sample()), 0);
        edge_sample = -1;
        fill_pos = 0;
    }

    void edge(uint64_t t, int bit) {
        const int now = bit ? -high : high;
        if (now == level) return;
        const uint64_t n = uint64_t(frame_samples);
        const unsigned __int128 tn = static_cast<unsigned __int128>(t) * n;
        const uint64_t e64 = uint64_t(std::min<unsigned __int128>(tn / frame_tstates, n));
        const int f = int(tn * 20480 / frame_tstates - static_cast<unsigned __int128>(tn / frame_tstates) * 20480);
        const int e = int(std::min<uint64_t>(e64, n));
        if (e == edge_sample) weight += now < 0 ? 20480 - f : f - 20480;
        else weight = now < 0 ? 20480 - f : f;
        for (int i = fill_pos; i < std::min(e, frame_samples); i++) put(i, level);
        if (e < frame_samples) put(e, high - weight);
        edge_sample = e;
        fill_pos = e + 1;
        level = now;
    }

    // Ends the frame: the rest of the beeper, the AY, silence and fade, the
    // voices in `muted` (voice_a ... voice_beeper) left out.
    std::vector<int16_t> finish(int &had_sound, unsigned muted = 0) {
        for (int i = fill_pos; i < frame_samples; i++) put(i, level);
        const int d = s.placed ? stereo_delay : 0;
        const int offsets[3] = {-d, s.abc ? 0 : d, s.abc ? d : 0};
        // frame holds the beeper; every voice goes into all, the heard ones into heard.
        std::vector<int16_t> all = frame, heard = frame;
        if (muted & voice_beeper) std::fill(heard.begin(), heard.end(), int16_t(0));
        psg_index_log();
        for (int l = 0; l < frame_samples; l++) {
            int v[3];
            psg_render_sample(l, v);
            if (!s.is_stereo) {
                for (int k = 0; k < 3; k++) {
                    all[l] = int16_t(all[l] + v[k]);
                    if (!(muted & (1u << k))) heard[l] = int16_t(heard[l] + v[k]);
                }
                continue;
            }
            for (int k = 0; k < 3; k++) {
                if (offsets[k] >= 0) {
                    left[k][(pos + offsets[k]) % 1024] += v[k];
                    right[k][pos] += v[k];
                } else {
                    left[k][pos] += v[k];
                    right[k][(pos - offsets[k]) % 1024] += v[k];
                }
                all[2 * l] = int16_t(all[2 * l] + left[k][pos]);
                all[2 * l + 1] = int16_t(all[2 * l + 1] + right[k][pos]);
                if (!(muted & (1u << k))) {
                    heard[2 * l] = int16_t(heard[2 * l] + left[k][pos]);
                    heard[2 * l + 1] = int16_t(heard[2 * l + 1] + right[k][pos]);
                }
                left[k][pos] = right[k][pos] = 0;
            }
            pos = (pos + 1) % 1024;
        }
        psg_end_frame();
        bool silent = all[0] == last;
        for (int16_t v : all) silent = silent && v == all[0];
        last = all.back();
        if (fade_on && remaining <= 0) {
            std::fill(heard.begin(), heard.end(), int16_t(0));
            silent = true;
        } else if (fade_on) {
            for (int j = 0; j < frame_samples; j++) {
                if (remaining > 0) remaining--;
                for (int c = 0; c < per_sample(); c++) {
                    int16_t &v = heard[size_t(j * per_sample() + c)];
                    v = (total >> 4) > 0 ? int16_t(int64_t(v) * (remaining >> 4) / (total >> 4)) : 0;
                }
            }
        }
        had_sound = silent ? 0 : 1;
        return heard;
    }
};

// The frames of a busy random tune against the chip's sample step placed by
// the accumulating delay lines of the machine's description.
struct mix_case {
    const char *name;
    settings s;
};

class SoundMixTest : public SoundTest, public ::testing::WithParamInterface<mix_case> {};

TEST_P(SoundMixTest, FramesMatchTheSampleStepThroughDelayLines) {
    const settings s = GetParam().s;
    std::mt19937 rng(12345);
    std::vector<std::vector<std::array<int, 3>>> writes(40);  // reg, value, sample
    for (auto &frame : writes) {
        for (int i = 0; i < 12; i++) frame.push_back({int(rng() % 14), int(rng() % 256), int(rng() % 882)});
        std::sort(frame.begin(), frame.end(), [](const auto &x, const auto &y) { return x[2] < y[2]; });
        frame.push_back({7, int(rng() % 64), 0});  // keep the mixer busy early in the frame
        std::rotate(frame.rbegin(), frame.rbegin() + 1, frame.rend());
    }
    auto log = [](const std::vector<std::array<int, 3>> &frame) {
        for (const auto &w : frame) write(w[0], w[1], w[2]);
    };

    open(s);
    std::vector<std::vector<int16_t>> got;
    for (const auto &frame : writes) {
        log(frame);
        got.push_back(render());
    }

    open(s);
    reference_frames ref;
    ref.s = s;
    for (size_t f = 0; f < writes.size(); f++) {
        log(writes[f]);
        ref.start_frame();
        int had_sound;
        ASSERT_EQ(got[f], ref.finish(had_sound)) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, SoundMixTest,
                         ::testing::Values(mix_case{"acb", {}}, mix_case{"abc", {.abc = 1}},
                                           mix_case{"narrow_acb", {.narrow = 1}},
                                           mix_case{"acb_48000", {.rate = 48000}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoundTest, TheDelayCarriesAcrossTheFrameEnd) {
    open({});
    channel_on(0, 870);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(first_sound(f, 0), 870);
    EXPECT_EQ(first_sound(f, 1), -1);
    const std::vector<int16_t> next = render();
    EXPECT_EQ(first_sound(next, 1), 870 + 33 - 882);
}

TEST_F(SoundTest, MonoAndPlainStereoAddTheChannels) {
    open({.is_stereo = 0});
    channel_on(0, 0);
    write(9, 15);
    beeper_at(0, 1);
    for (int16_t v : render()) ASSERT_EQ(v, 2 * loud - high);
    open({});
    ay_stereo = 0;
    channel_on(1, 10);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(f[2 * 9], 0);
    EXPECT_EQ(f[2 * 10], loud);
    EXPECT_EQ(f[2 * 10 + 1], loud);
}

// ---- Silence ----

// Frames in a row, each judged against the one before. One T-state is 1/20480
// of a sample here, so a fall and a rise one T-state apart inside a sample take
// exactly one unit off that sample's value.
TEST_F(SoundTest, SilenceNeedsTheSameValueAsTheFrameBefore) {
    struct step {
        const char *what;
        void (*make)();
        int first, last;  // the frame's first and last values
        int had_sound;
    };
    constexpr uint64_t last_sample = 881 * 20480;  // its first T-state
    const step steps[] = {
        {"the first frame after start follows no frame", [] {}, 0, 0, 1},
        {"zeros after zeros", [] {}, 0, 0, 0},
        {"a flat frame at another value", [] { beeper_at(0, 1); }, -high, -high, 1},
        {"the same flat frame again", [] {}, -high, -high, 0},
        {"flat high after flat low", [] { beeper_at(0, 0); }, high, high, 1},
        {"flat high again", [] {}, high, high, 0},
        {"the last sample one unit below the rest",
         [] {
             beeper_at(last_sample + 20478, 1);
             beeper_at(last_sample + 20479, 0);
         },
         high, high - 1, 1},
        {"flat one unit above the last value before it", [] {}, high, high, 1},
        {"flat high once more", [] {}, high, high, 0},
        {"a tone starting in mid-frame", [] { channel_on(0, 400); }, high, high + loud, 1},
        {"the tone all frame long", [] {}, high + loud, high + loud, 0},
        {"an edge past the frame's end, the frame unchanged", [] { beeper_at(882 * 20480 + 5, 1); }, high + loud,
         high + loud, 0},
    };
    open({.is_stereo = 0});
    frame_tstates = 882 * 20480;
    for (const step &s : steps) {
        s.make();
        int had_sound = -1;
        const std::vector<int16_t> f = render(&had_sound);
        SCOPED_TRACE(s.what);
        EXPECT_EQ(f.front(), s.first);
        EXPECT_EQ(f.back(), s.last);
        EXPECT_EQ(had_sound, s.had_sound);
    }
}

// One value a unit off anywhere in the frame makes it sound: at the frame's
// ends, around the places where the pass over the frame changes its step, in
// mono, plain and placed stereo, with and without a fade scaling the frame.
TEST_F(SoundTest, OneValueOffAnywhereInTheFrameIsSound) {
    const settings layouts[] = {{.is_stereo = 0}, {.placed = 0}, {}};
    for (const settings &s : layouts) {
        for (int fading = 0; fading < 2; fading++) {
            for (const int p : {0, 7, 8, 15, 16, 31, 32, 33, 63, 64, 500, 863, 864, 879, 880, 881}) {
                SCOPED_TRACE(std::to_string(s.is_stereo + s.placed) + " sides, fading " + std::to_string(fading) +
                             ", sample " + std::to_string(p));
                open(s);
                frame_tstates = 882 * 20480;
                beeper_at(0, 0);
                render();
                int had_sound = -1;
                render(&had_sound);
                ASSERT_EQ(had_sound, 0);
                if (fading) sound_start_fade(20);  // 882000 samples: the first frames keep a unit's difference
                render(&had_sound);
                ASSERT_EQ(had_sound, 0);
                beeper_at(uint64_t(p) * 20480 + 20478, 1);
                beeper_at(uint64_t(p) * 20480 + 20479, 0);
                const std::vector<int16_t> f = render(&had_sound);
                EXPECT_EQ(had_sound, 1);
                const size_t per_sample = s.is_stereo ? 2 : 1;
                EXPECT_NE(f[per_sample * size_t(p)], f[per_sample * size_t(p == 0 ? 1 : p - 1)]);
            }
        }
    }
}

// ---- Fade ----

TEST_F(SoundTest, FadeFallsLinearlyToZeroAndThenIsSilent) {
    open({.is_stereo = 0});
    channel_on(0, 0);
    render();
    int had_sound = -1;
    render(&had_sound);
    ASSERT_EQ(had_sound, 0);
    sound_start_fade(1);  // 44100 samples: 50 frames; the divisor is 44100 >> 4 = 2756
    std::vector<int16_t> f = render(&had_sound);
    EXPECT_EQ(had_sound, 0) << "silence is judged before the fade scales the frame";
    EXPECT_EQ(f[0], 7168);              // 44099 >> 4 = 2756
    EXPECT_EQ(f[881], 7168 * 2701 / 2756);  // 43218 >> 4
    for (int i = 1; i < 49; i++) render();
    f = render();
    EXPECT_EQ(f[0], 7168 * 55 / 2756);  // 881 >> 4
    EXPECT_EQ(f[866], 0);               // 15 >> 4
    EXPECT_EQ(f[881], 0);
    EXPECT_EQ(fade_remaining, 0);
    write(8, 14, 0);  // sound after the fade is counted silent
    f = render(&had_sound);
    EXPECT_EQ(had_sound, 0);
    for (int16_t v : f) ASSERT_EQ(v, 0);
}

// A new track after a fade has run out: its first frame is judged against the
// last value of the faded-out frame as the mix would have made it, on both
// sides of a placed stereo frame, not against the zeros that were written.
TEST_F(SoundTest, TheTrackAfterARunOutFadeIsJudgedByTheUnfadedLastValue) {
    struct step {
        int volume;     // channel C's volume on the new track (15: unchanged)
        int had_sound;  // its first frame's verdict
    };
    for (const step s : {step{15, 0}, step{14, 1}}) {
        open({});
        channel_on(2, 0);  // C in the middle: 7168 on both sides from the first sample
        render();
        sound_start_fade(1);  // 50 frames
        int had_sound = -1;
        for (int i = 0; i < 50; i++) render();
        for (int i = 0; i < 3; i++) {
            const std::vector<int16_t> f = render(&had_sound);
            EXPECT_EQ(had_sound, 0);
            for (int16_t v : f) ASSERT_EQ(v, 0);
        }
        sound_reset_tune();
        write(10, s.volume);
        const std::vector<int16_t> f = render(&had_sound);
        EXPECT_EQ(had_sound, s.had_sound) << "volume " << s.volume;
        const int16_t want = s.volume == 15 ? 7168 : 6080;  // the AY's levels for 15 and 14
        for (int16_t v : f) ASSERT_EQ(v, want);
    }
}

TEST_F(SoundTest, FadeTruncatesTowardsZero) {
    open({.is_stereo = 0});
    beeper_at(0, 1);
    render();
    sound_start_fade(1);
    const std::vector<int16_t> f = render();
    EXPECT_EQ(f[881], -10035);  // -10240 x 2701 / 2756 = -10035.6
}

TEST_F(SoundTest, FadeRunningOutInMidFrameLeavesZerosNotInvertedSound) {
    open({.rate = 11025, .is_stereo = 0});  // 220 samples a frame, 11025 a second
    channel_on(0, 0);
    render();
    sound_start_fade(1);
    for (int i = 0; i < 50; i++) render();
    const std::vector<int16_t> f = render();  // 25 samples of fade are left
    EXPECT_EQ(f[0], 7168 * (24 >> 4) / (11025 >> 4));
    for (int j = 9; j < 220; j++) ASSERT_EQ(f[j], 0) << j;
}

// The fade's scale over its whole range: from a fade of one second to the
// longest, whose length in samples is held at 2^31 - 1, every value of a frame
// is v (remaining >> 4) / (total >> 4) truncated towards zero, for a value
// below zero (beeper low, channel A loud) and one above.
TEST_F(SoundTest, FadeScalesExactlyFromTheShortestToTheLongestFade) {
    for (int sides : {2, 1}) {
        for (int bit : {1, 0}) {
            for (int seconds : {1, 20, 3000, 48000}) {
                open({.is_stereo = sides - 1});
                beeper_at(0, bit);
                channel_on(0, 0);
                render();
                sound_start_fade(seconds);
                const int64_t total = std::min<int64_t>(int64_t(seconds) * 44100, INT32_MAX);
                const int64_t v = (bit ? -high : high) + loud;
                const std::vector<int16_t> f = render();
                ASSERT_EQ(f.size(), size_t(882 * sides));
                for (size_t i = 0; i < f.size(); i++) {
                    const int64_t j = int64_t(i) / sides;
                    ASSERT_EQ(f[i], int16_t(v * ((total - 1 - j) >> 4) / (total >> 4))) << seconds << " s, value " << i;
                }
            }
        }
    }
}

// The same at both ends of each of the fade's two ranges of length (total >> 4
// below 2^16, and beyond), for the largest value a frame can hold (the beeper
// high and three loud channels), the lowest (the beeper low alone) and one in
// between: the shortest fades run out in the frame; a first scale of
// (total - 1) >> 4 equal to total >> 4 is a scale of exactly 1.
TEST_F(SoundTest, FadeScalesExactlyAtTheEndsOfItsRanges) {
    struct sound {
        int bit, channels;
    };
    for (const sound &c : {sound{0, 3}, sound{1, 0}, sound{1, 3}}) {
        for (int total : {16, 31, 47, 1048575, 1048576, 1048591, INT32_MAX}) {
            open({});
            ay_stereo = 0;
            beeper_at(0, c.bit);
            for (int k = 0; k < c.channels; k++) channel_on(k, 0);
            render();
            fade_active = 1;
            fade_total = fade_remaining = total;
            const int64_t v = (c.bit ? -high : high) + c.channels * loud;
            const std::vector<int16_t> f = render();
            for (size_t i = 0; i < f.size(); i++) {
                const int64_t remaining = std::max<int64_t>(total - 1 - int64_t(i / 2), 0);
                ASSERT_EQ(f[i], int16_t(v * (remaining >> 4) / (total >> 4))) << total << ", value " << i;
            }
        }
    }
}

// A flat frame (the beeper steady, the channels fixed) fading from every place
// of the scale's steps of 16 samples in the frame, and running out anywhere in
// its first or last 40 samples, in mono, plain and placed stereo.
TEST_F(SoundTest, FlatFramesFadeExactlyFromEveryPlaceOfTheScalesSteps) {
    const settings layouts[] = {{.is_stereo = 0}, {.placed = 0}, {}, {.rate = 8000}};
    for (const settings &s : layouts) {
        const int n = s.rate / 50;
        std::vector<int> starts;  // fade_remaining before the frame
        for (int k = 0; k < 40; k++) starts.push_back(1 + k), starts.push_back(n - 20 + k);
        for (int k = 0; k < 17; k++) starts.push_back(300000 - k);
        for (const int start : starts) {
            SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.is_stereo + s.placed) +
                         " sides, fade_remaining " + std::to_string(start));
            open(s);
            beeper_at(0, 1);
            channel_on(2, 0);  // C sits in the middle: the same on both sides at once
            render();
            fade_active = 1;
            fade_total = 300000;
            fade_remaining = start;
            const int64_t v = -high + loud;
            const std::vector<int16_t> f = render();
            const size_t per_sample = s.is_stereo ? 2 : 1;
            ASSERT_EQ(f.size(), size_t(n) * per_sample);
            for (size_t i = 0; i < f.size(); i++) {
                const int64_t remaining = std::max<int64_t>(start - 1 - int64_t(i / per_sample), 0);
                ASSERT_EQ(f[i], int16_t(v * (remaining >> 4) / (300000 >> 4))) << "value " << i;
            }
            EXPECT_EQ(fade_remaining, std::max(start - n, 0));
        }
    }
}

// A fade started while another runs scales by its own length, also from the
// place in the scale where the last frame left the other: 43218 samples are
// left after the first frame of a fade of 44100, and 42336 after the next.
TEST_F(SoundTest, ANewFadeScalesByItsOwnLength) {
    struct fade {
        int total, remaining;
    };
    open({.is_stereo = 0});
    beeper_at(0, 1);
    channel_on(0, 0);
    render();
    const int64_t v = -high + loud;
    for (const fade f : {fade{44100, 44100}, fade{88200, 43218}, fade{44100 * 1000, 42336}, fade{44100, 41454}}) {
        fade_active = 1;
        fade_total = f.total;
        fade_remaining = f.remaining;
        const std::vector<int16_t> got = render();
        for (int j = 0; j < 882; j++) {
            const int16_t want = int16_t(v * ((f.remaining - 1 - j) >> 4) / (f.total >> 4));
            ASSERT_EQ(got[size_t(j)], want) << f.total << ", " << j;
        }
    }
}

TEST_F(SoundTest, ResetStopsTheFade) {
    open({.is_stereo = 0});
    sound_start_fade(1);
    psg_reset_spectrum();
    channel_on(0, 0);
    EXPECT_EQ(render()[0], loud);
}

// ---- The whole frame against the machine's description ----

struct frame_case {
    const char *name;
    settings s;
};

class SoundFrameTest : public SoundTest, public ::testing::WithParamInterface<frame_case> {};

// Random frames of beeper edges (bursts several to a sample, edges by the
// instruction that crosses the frame end, an AY reset in mid-frame) and AY
// writes, with fades that start, run out in mid-frame and are stopped, then
// quiet frames that the silence test finds silent or not: every value and
// every silence verdict as the plain renderer gives them. Once with every
// voice heard, once with the voices muted in every combination in turn, a
// new one each frame: the frame without them, the verdicts unchanged.
TEST_P(SoundFrameTest, EveryFrameMatchesThePlainRenderer) {
    const settings s = GetParam().s;
    for (uint32_t run = 0; run < 12; run++) {
        const uint32_t seed = 1 + run % 6;
        const bool muting = run >= 6;
        SCOPED_TRACE(muting ? "voices muted" : "every voice heard");
        std::mt19937 rng(seed * 131 + uint32_t(s.rate));
        struct beep {
            uint64_t t;
            int bit;
            bool reset_before;
        };
        constexpr size_t random_frames = 70, frames = random_frames + 6;
        std::vector<std::vector<beep>> beeps(frames);
        std::vector<std::vector<std::array<int, 3>>> writes(frames);  // reg, value, sample
        std::vector<int> fade_at(frames, 0);
        std::vector<unsigned> muted(frames, 0);
        for (size_t f = 0; f < frames && muting; f++) muted[f] = unsigned(f * 7 + seed) % 16;
        for (size_t f = 0; f < random_frames; f++) {
            uint64_t t = rng() % 2000;
            const int count = int(rng() % 4 == 0 ? rng() % 3000 : rng() % 60);
            for (int i = 0; i < count && t < uint64_t(frame_tstates) + 20; i++) {
                beeps[f].push_back({t, int(rng() % 3 != 0 ? i & 1 : rng() & 1), rng() % 500 == 0});
                t += rng() % 4 == 0 ? rng() % 3000 : 4 + rng() % 40;
            }
            if (f == 7) {  // an OUT (0FEh),A every 11 T-states all frame long: 6449 edges
                beeps[f].clear();
                for (uint64_t at = 0; at < uint64_t(frame_tstates); at += 11)
                    beeps[f].push_back({at, int(beeps[f].size() & 1), false});
            }
            for (int i = 0; i < 10; i++) writes[f].push_back({int(rng() % 14), int(rng() % 256), int(rng() % 900)});
            std::sort(writes[f].begin(), writes[f].end(), [](const auto &x, const auto &y) { return x[2] < y[2]; });
            fade_at[f] = f == 5 ? 1 : rng() % 40 == 0 ? 1 + int(rng() % 3) : 0;  // 1 s is 50 frames
        }
        // The quiet frames: a reset (which stops the fade) and an edge to the
        // high level early in the first, the AY at volume 0; then one frame
        // at that level, one with an edge to the low level in mid-frame, one
        // at that level, and channel A's tone from sample 300 of the last two.
        beeps[70] = {{100, 0, true}};
        beeps[72] = {{35000, 1, false}};
        writes[74] = {{0, 0x40, 0}, {7, 0x3E, 0}, {8, 15, 300}};

        auto play = [&](auto &&on_beep, auto &&on_fade, auto &&finish) {
            std::vector<std::pair<std::vector<int16_t>, int>> out;
            for (size_t f = 0; f < beeps.size(); f++) {
                if (fade_at[f]) on_fade(fade_at[f]);
                for (const auto &w : writes[f]) write(w[0], w[1], std::min(w[2], frame_samples - 1));
                for (const beep &b : beeps[f]) {
                    if (b.reset_before) psg_reset_spectrum();
                    on_beep(b);
                }
                out.push_back(finish(muted[f]));
            }
            return out;
        };

        open(s);
        const auto got = play(
            [](const beep &b) { beeper_at(b.t, b.bit); }, [](int seconds) { sound_start_fade(seconds); },
            [](unsigned mute) {
                int had_sound = -1;
                sound_muted_voices = mute;
                std::vector<int16_t> f = render(&had_sound);
                return std::make_pair(f, had_sound);
            });
        sound_muted_voices = 0;

        open(s);
        reference_frames ref;
        ref.s = s;
        ref.ring.assign(size_t(sample_rate / 88), 0);
        ref.start_frame();
        const auto want = play(
            [&](const beep &b) {
                if (b.reset_before) ref.level = 0, ref.fade_on = 0, ref.remaining = 0;
                ref.edge(b.t, b.bit);
            },
            [&](int seconds) {
                ref.fade_on = 1;
                ref.total = ref.remaining = seconds * sample_rate;
            },
            [&](unsigned mute) {
                int had_sound = -1;
                std::vector<int16_t> f = ref.finish(had_sound, mute);
                ref.start_frame();
                return std::make_pair(f, had_sound);
            });
        ASSERT_EQ(got.size(), want.size());
        for (size_t f = 0; f < got.size(); f++) {
            ASSERT_EQ(got[f].first, want[f].first) << "seed " << seed << " frame " << f;
            ASSERT_EQ(got[f].second, want[f].second) << "seed " << seed << " frame " << f;
        }
        // Without the beeper's echo, a frame at one level after a frame that
        // ends at it is silence, and an edge in mid-frame is sound, whichever
        // voices are muted.
        if (!s.pseudo) {
            EXPECT_EQ(got[71].second, 0);
            EXPECT_EQ(got[72].second, 1);
            EXPECT_EQ(got[73].second, 0);
            EXPECT_EQ(got[74].second, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundFrameTest,
                         ::testing::Values(frame_case{"mono", {.is_stereo = 0}}, frame_case{"acb", {}},
                                           frame_case{"abc_narrow", {.abc = 1, .narrow = 1}},
                                           frame_case{"pseudo", {.pseudo = 1}},
                                           frame_case{"plain", {.placed = 0}},
                                           frame_case{"plain_pseudo_22050", {.rate = 22050, .pseudo = 1, .placed = 0}},
                                           frame_case{"acb_narrow_32000", {.rate = 32000, .narrow = 1}},
                                           frame_case{"mono_11025", {.rate = 11025, .is_stereo = 0}},
                                           frame_case{"acb_48000", {.rate = 48000}},
                                           frame_case{"pseudo_8000", {.rate = 8000, .pseudo = 1}},
                                           frame_case{"mono_22050", {.rate = 22050, .is_stereo = 0}},
                                           frame_case{"acb_96000", {.rate = 96000}},
                                           // 887 and 161 samples: the last group reaches 1 and 7 past the end
                                           frame_case{"acb_44350", {.rate = 44350}},
                                           frame_case{"mono_8050", {.rate = 8050, .is_stereo = 0}},
                                           frame_case{"pseudo_192000", {.rate = 192000, .pseudo = 1}}),
                         [](const auto &info) { return std::string(info.param.name); });

// The edge's sample and its place in it over the whole range of T-states: an
// edge at every T-state of a frame (more, at the rates that put several
// T-states into a sample), from the first to past the frame end, on both
// machines' frames and at rates from the lowest to the highest. A frame 20480
// times a sample long (one unit a T-state) puts every edge beyond the range the
// renderer's reciprocal covers; there one edge every 997 T-states. So does a
// frame of 2^40 + 70938 T-states, which only a test sets: there t n 20480
// passes 64 bits (and, the length not a power of two, a product wrapped at
// 2^64 would give another place).
TEST_F(SoundTest, EdgesAtEveryTStateMatchThePlainRenderer) {
    struct sweep {
        settings s;
        uint64_t frame_length, step;
    };
    const sweep sweeps[] = {
        {{.rate = 8000, .is_stereo = 0}, 70938, 1}, {{}, 70938, 1},         {{.rate = 48000}, 80000, 1},
        {{.rate = 192000, .is_stereo = 0}, 80000, 1}, {{.pseudo = 1}, 70938, 1}, {{.is_stereo = 0}, 882 * 20480, 997},
        {{.is_stereo = 0}, (uint64_t(1) << 40) + 70938, (uint64_t(1) << 40) / 2500 + 3},
    };
    for (const sweep &w : sweeps) {
        SCOPED_TRACE(std::to_string(w.s.rate) + " Hz, frame of " + std::to_string(w.frame_length));
        std::vector<std::vector<int16_t>> got, want;
        for (int plain = 0; plain < 2; plain++) {
            open(w.s);
            frame_tstates = w.frame_length;
            reference_frames ref;
            ref.s = w.s;
            ref.ring.assign(size_t(sample_rate / 88), 0);
            ref.start_frame();
            int bit = 0;
            auto frame = [&](uint64_t from, uint64_t to) {
                for (uint64_t t = from; t < to; t += w.step, bit ^= 1) {
                    if (plain) ref.edge(t, bit);
                    else beeper_at(t, bit);
                }
                int had_sound;
                if (!plain) got.push_back(render());
                else want.push_back(ref.finish(had_sound)), ref.start_frame();
            };
            frame(0, w.frame_length + 30);  // the last edges in the instruction crossing the frame end
            frame(7, w.frame_length / 3);
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t f = 0; f < got.size(); f++) ASSERT_EQ(got[f], want[f]) << "frame " << f;
    }
}

// ---- Dropped frames ----

TEST_F(SoundTest, AnUnwrittenFrameAdvancesEverythingAllTheSame) {
    // The same tune twice: once with every frame written, once with frames 2 and
    // 3 only computed. Frame 4 must come out the same.
    auto play = [](const std::vector<int> &write_it) {
        open({.pseudo = 1});
        write(7, 0x30);  // every tone on, and the noise on A
        write(8, 0x10);
        write(9, 12);
        write(10, 9);
        write(0, 50);
        write(2, 77);
        write(4, 200);
        write(6, 5);
        write(11, 3);
        write(13, 14);
        sound_start_fade(2);
        std::vector<std::vector<int16_t>> frames;
        for (size_t i = 0; i < write_it.size(); i++) {
            beeper_at(1000 * (i + 1), int(i & 1));
            const size_t before = fake_dsp_frames.size();
            sound_render_frame(write_it[i]);
            EXPECT_EQ(fake_dsp_frames.size(), before + (write_it[i] ? 1 : 0));
            if (write_it[i]) frames.push_back(fake_dsp_frames.back());
        }
        return frames;
    };
    const auto all = play({1, 1, 1, 1});
    const auto some = play({1, 0, 0, 1});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0], all[0]);
    EXPECT_EQ(some[1], all[3]);
}

// ---- Muted voices ----

// Channel A's square wave (period 0x40, full volume) over five frames, with
// channel A muted in frames 1 and 2 (none when muted_from is -1). A muted
// channel is out of the frame, but its emulation runs on and the silence test
// still hears it.
std::vector<std::vector<int16_t>> tone_frames(const settings &s, int muted_from, unsigned voice) {
    SoundTest_open(s);
    psg_log_write(0, 0x40, 0);
    psg_log_write(7, 0x3E, 0);
    psg_log_write(8, 15, 0);
    std::vector<std::vector<int16_t>> frames;
    for (int f = 0; f < 5; f++) {
        sound_muted_voices = muted_from >= 0 && (f == muted_from || f == muted_from + 1) ? voice : 0;
        const size_t before = fake_dsp_frames.size();
        EXPECT_EQ(sound_render_frame(1), 1) << "frame " << f;  // the tone sounds in every frame
        EXPECT_EQ(fake_dsp_frames.size(), before + 1);
        frames.push_back(fake_dsp_frames.back());
    }
    sound_muted_voices = 0;
    return frames;
}

TEST_F(SoundTest, AMutedChannelIsSilentAndComesBackInStep) {
    // A mute acts from a frame's first sample on both sides at once: in ACB
    // stereo channel A reaches the right side stereo_delay = 33 samples late,
    // yet its late copy of the frame before the mute is not heard either, and
    // its late copy of the muted frames is heard after it: the frame after the
    // mute is the frame without one.
    const struct {
        const char *name;
        settings s;
    } cases[] = {{"mono", {.is_stereo = 0}}, {"ACB", {}}, {"ABC", {.abc = 1}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = tone_frames(c.s, -1, 0);
        const auto muted = tone_frames(c.s, 1, voice_a);
        EXPECT_EQ(muted[0], plain[0]);
        for (int f : {1, 2}) EXPECT_EQ(std::count(muted[f].begin(), muted[f].end(), 0), std::ptrdiff_t(muted[f].size()));
        EXPECT_EQ(muted[3], plain[3]);
        EXPECT_EQ(muted[4], plain[4]);
        // Muting the other voices leaves A's frames as they are.
        EXPECT_EQ(tone_frames(c.s, 1, voice_b | voice_c | voice_beeper), plain);
    }
}

} // namespace
