// The four voices (the AY's channels A, B and C and the beeper) muted and
// soloed on the real zirpa's command line, heard in the raw stream of -s and in
// --output's files read back with libsndfile. voices_track holds one note per
// voice; a voice is told by the strength of its own frequency in the stream.
// A frame is 882 samples at 44100 Hz, and voices_track(name, n) lasts n + 201
// frames, muted or not: the silence test that ends a track hears every voice.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"
#include "tunes.h"

namespace {

constexpr int frame_samples = 882;
constexpr int rate = 44100;
constexpr int sound_frames = 60;
constexpr size_t track_frames = sound_frames + 201;

const char *const voice_names[4] = {"a", "b", "c", "beeper"};

// A file of one voices_track of n frames.
std::string voices_file(int n = sound_frames) {
    const std::string path = test_temp_dir() + "/voices" + std::to_string(n) + ".ay";
    return write_tone_file(path, "us", "one note a voice", {voices_track("notes", n)});
}

std::vector<int16_t> as_samples(const std::string &bytes) {
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// The raw stream of `zirpa -s` with the options, which must end with status 0.
std::vector<int16_t> stream(const std::vector<std::string> &options, int n = sound_frames) {
    std::vector<std::string> argv = {ZIRPA_BIN, "-s"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(voices_file(n));
    const run_result r = run_program(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return as_samples(r.out);
}

// The strength of frequency hz in one second of a mono stream from frame 5 on,
// where every voice sounds: the magnitude of its Fourier sum over the second,
// divided by half the samples, which is the amplitude of a sine at hz. A square
// wave of level L has a fundamental of amplitude 4 L / pi, and no other voice
// of voices_track comes within 8 Hz of another's note with its fundamental or
// a strong harmonic, so over a whole second each note stands alone.
double strength(const std::vector<int16_t> &mono, double hz) {
    const size_t from = 5 * frame_samples;
    double re = 0, im = 0;
    for (size_t i = 0; i < size_t(rate); i++) {
        const double phase = 2 * M_PI * hz * double(i) / rate;
        re += mono[from + i] * std::cos(phase);
        im += mono[from + i] * std::sin(phase);
    }
    return std::hypot(re, im) / (rate / 2.0);
}

TEST(Voices, MutingOneVoiceTakesOutExactlyItsNote) {
    const std::vector<int16_t> all = stream({"-m"});
    ASSERT_EQ(all.size(), track_frames * frame_samples);
    // A channel at volume 15 swings between -7168 and +7168, so its
    // fundamental is 4 x 7168 / pi = 9127; the beeper swings between -10240 and
    // +10240 (13038).
    const double heard[4] = {9127, 9127, 9127, 13038};
    for (int k = 0; k < 4; k++) EXPECT_NEAR(strength(all, voices_track_hz[k]), heard[k], heard[k] / 20) << k;
    for (int muted = 0; muted < 4; muted++) {
        SCOPED_TRACE(std::string("--mute ") + voice_names[muted]);
        const std::vector<int16_t> out = stream({"-m", "--mute", voice_names[muted]});
        ASSERT_EQ(out.size(), all.size());
        for (int k = 0; k < 4; k++) {
            const double s = strength(out, voices_track_hz[k]);
            if (k == muted) EXPECT_LT(s, heard[k] / 100) << voice_names[k];
            else EXPECT_NEAR(s, heard[k], heard[k] / 20) << voice_names[k];
        }
    }
}

// Each voice alone, added up sample by sample, is the whole mix, in every
// placement: a voice is taken out before its stereo placement, so each solo
// keeps its voice where the mix has it (with -S the beeper's echo too). The
// mix of voices_track never comes near the 16-bit limits (at most
// 10240 + 3 x 7168 = 31744), so nothing clips.
//
// With -S the beeper's two sides differ while it holds a level (the echo
// settles at 0 on the left, the level on the right), so the track never falls
// silent: it fades from 3:00 (-A 3, the tick of frame 151) for 10 s (frames 151
// to 650) and ends with the 200th silent frame after it, frame 850. The fade
// scales each voice alone, but by then only the beeper sounds.
TEST(Voices, EachVoiceAloneAddsUpToTheWholeMix) {
    const struct {
        std::vector<std::string> options;
        size_t frames, channels;
    } layouts[] = {
        {{}, track_frames, 2},
        {{"-B"}, track_frames, 2},
        {{"-N"}, track_frames, 2},
        {{"-m"}, track_frames, 1},
        {{"-S", "-A", "3"}, 850, 2},
        {{"-B", "-S", "-N", "-A", "3"}, 850, 2},
    };
    for (const auto &layout : layouts) {
        std::string name;
        for (const std::string &o : layout.options) name += o + " ";
        SCOPED_TRACE("options " + name);
        const std::vector<int16_t> all = stream(layout.options);
        ASSERT_EQ(all.size(), layout.frames * frame_samples * layout.channels);
        std::vector<int> sum(all.size(), 0);
        for (const char *voice : voice_names) {
            std::vector<std::string> options = layout.options;
            options.insert(options.end(), {"--solo", voice});
            const std::vector<int16_t> alone = stream(options);
            ASSERT_EQ(alone.size(), all.size()) << voice;
            for (size_t i = 0; i < all.size(); i++) sum[i] += alone[i];
        }
        size_t differing = 0;
        for (size_t i = 0; i < all.size(); i++) differing += sum[i] != all[i];
        EXPECT_EQ(differing, 0u);
    }
}

// Every voice muted: digital silence for as long as the track plays unmuted,
// the fade included (a track of 200 frames with -A 1 -F 1: the fade starts
// after a second, ends a second later, and 200 silent frames after it the track
// ends at frame 50 + 50 + 200, before its own end at 200 + 201).
// Every voice named by --solo: the stream as without it.
TEST(Voices, EveryVoiceMutedIsSilenceAndEverySoloedIsTheWholeMix) {
    const std::vector<int16_t> muted = stream({"--mute", "a,b,c,beeper"});
    ASSERT_EQ(muted.size(), track_frames * frame_samples * 2);
    EXPECT_EQ(std::count(muted.begin(), muted.end(), 0), std::ptrdiff_t(muted.size()));
    const std::vector<int16_t> faded = stream({"-A", "1", "-F", "1", "--solo", "beeper", "--mute", "beeper"}, 200);
    EXPECT_EQ(faded.size(), size_t(50 + 50 + 200) * frame_samples * 2);
    EXPECT_EQ(std::count(faded.begin(), faded.end(), 0), std::ptrdiff_t(faded.size()));
    EXPECT_EQ(stream({"-A", "1", "-F", "1"}, 200).size(), faded.size());
    EXPECT_EQ(stream({"--solo", "beeper,c,b,a"}), stream({}));
}

// --output with voices muted writes what -s streams with them muted.
TEST(Voices, SoundFilesHearTheMutedVoicesAsTheStreamDoes) {
    const std::string out = test_temp_dir() + "/muted.wav";
    const run_result r = run_program({ZIRPA_BIN, "--output", out, "--mute", "b,beeper", voices_file()});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info = {};
    SNDFILE *f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> samples(size_t(info.frames * info.channels));
    samples.resize(size_t(sf_readf_short(f, samples.data(), info.frames) * info.channels));
    sf_close(f);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(samples, stream({"--mute", "b,beeper"}));
    EXPECT_NE(samples, stream({}));
}

}  // namespace
