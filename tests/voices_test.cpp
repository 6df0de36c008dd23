// The four voices (the AY's channels A, B and C and the beeper) muted and
// soloed on the real zirpa's command line, heard in the raw stream of -s and in
// --output's files read back with libsndfile. voices_track holds one note per
// voice; a voice is told by the strength of its own frequency in the stream.
// A frame is 882 samples at 44100 Hz, and voices_track(name, n) lasts n + 201
// frames, muted or not: the silence test that ends a track hears every voice.
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psg.h"
#include "run.h"
#include "sound.h"
#include "voices.h"
#include "tunes.h"

namespace {

constexpr int frame_samples = 882;
constexpr int rate = 44100;
constexpr int sound_frames = 60;
constexpr size_t track_frames = sound_frames + 201;

const char *const voice_words[4] = {"a", "b", "c", "beeper"};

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
        SCOPED_TRACE(std::string("--mute ") + voice_words[muted]);
        const std::vector<int16_t> out = stream({"-m", "--mute", voice_words[muted]});
        ASSERT_EQ(out.size(), all.size());
        for (int k = 0; k < 4; k++) {
            const double s = strength(out, voices_track_hz[k]);
            if (k == muted) EXPECT_LT(s, heard[k] / 100) << voice_words[k];
            else EXPECT_NEAR(s, heard[k], heard[k] / 20) << voice_words[k];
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
        for (const char *voice : voice_words) {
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
// Every voice named by --solo: the stream as without it. A mute holds across
// the tracks of a file.
TEST(Voices, EveryVoiceMutedIsSilenceAndEverySoloedIsTheWholeMix) {
    const std::vector<int16_t> muted = stream({"--mute", "a,b,c,beeper"});
    ASSERT_EQ(muted.size(), track_frames * frame_samples * 2);
    EXPECT_EQ(std::count(muted.begin(), muted.end(), 0), std::ptrdiff_t(muted.size()));
    const std::vector<int16_t> faded = stream({"-A", "1", "-F", "1", "--solo", "beeper", "--mute", "beeper"}, 200);
    EXPECT_EQ(faded.size(), size_t(50 + 50 + 200) * frame_samples * 2);
    EXPECT_EQ(std::count(faded.begin(), faded.end(), 0), std::ptrdiff_t(faded.size()));
    EXPECT_EQ(stream({"-A", "1", "-F", "1"}, 200).size(), faded.size());
    // The mute holds for every track of the run: two tracks, both silent.
    const std::string two = write_tone_file(test_temp_dir() + "/two.ay", "us", "two tracks",
                                            {voices_track("one", sound_frames), voices_track("two", sound_frames)});
    const run_result r = run_program({ZIRPA_BIN, "-s", "--mute", "beeper,a,b,c", two});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int16_t> both = as_samples(r.out);
    EXPECT_EQ(both.size(), 2 * track_frames * frame_samples * 2);
    EXPECT_EQ(std::count(both.begin(), both.end(), 0), std::ptrdiff_t(both.size()));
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

// A sound file read back: its channels and every value, interleaved; no
// channels when it can't be opened.
struct sound_file {
    int channels = 0;
    std::vector<int16_t> samples;
};

sound_file read_sound(const std::string &path) {
    sound_file f;
    SF_INFO info = {};
    SNDFILE *s = sf_open(path.c_str(), SFM_READ, &info);
    if (!s) return f;
    f.channels = info.channels;
    f.samples.resize(size_t(info.frames * info.channels));
    f.samples.resize(size_t(sf_readf_short(s, f.samples.data(), info.frames) * info.channels));
    sf_close(s);
    return f;
}

// A new empty folder in the test's temporary folder.
std::string new_folder(const std::string &name) {
    const std::string path = test_temp_dir() + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    return path;
}

run_result zirpa(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {ZIRPA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// With %v in the --output name each voice of the track goes into a file of its
// own from one render: each file holds what -s streams with that voice soloed
// (its stereo place, its fade, mono with -m), and the four files, added sample
// by sample, give the whole mix wherever it does not clip (at -32768 or 32767),
// up to the fade, which scales each file on its own. Our own tunes: the
// voices_track, whose mix never clips; the demo (-A 0: no fade, 48.2 s, all of
// it compared), the beeper and the CPC example, and the endless one, faded
// after 2 s (the tick of frame 101) for 1 s. With voices muted each file holds
// what -s streams with its voice soloed and those muted (silence for a muted
// one), the four add up to the mix with them muted, and the track lasts as
// long as without the mute.
TEST(Voices, FilesOfTheVoicesAreTheSolosAndAddUpToTheWholeMix) {
    const std::string examples = EXAMPLES_DIR;
    const struct {
        const char *name;
        std::string tune;
        std::vector<std::string> options;
        size_t frames, channels, unfaded_frames;
    } cases[] = {
        {"voices", voices_file(), {}, track_frames, 2, track_frames},
        {"voices -m", voices_file(), {"-m"}, track_frames, 1, track_frames},
        {"voices -B -S -A 3", voices_file(), {"-B", "-S", "-A", "3"}, 850, 2, 150},
        {"demo -A 0", examples + "/demo.ay", {"-A", "0"}, 1 + 23 * 96 + 1 + 200, 2, 1 + 23 * 96 + 1 + 200},
        {"beeper", examples + "/beeper.ay", {}, 151 + 200, 2, 151 + 200},
        {"cpc -m", examples + "/cpc.ay", {"-m"}, 101 + 200, 1, 101 + 200},
        {"endless -A 2 -F 1", examples + "/endless.ay", {"-A", "2", "-F", "1"}, 100 + 50 + 200, 2, 100},
        {"voices --mute b", voices_file(), {"--mute", "b"}, track_frames, 2, track_frames},
        {"demo -A 0 --mute a,beeper", examples + "/demo.ay", {"-A", "0", "--mute", "a,beeper"},
         1 + 23 * 96 + 1 + 200, 2, 1 + 23 * 96 + 1 + 200},
        {"endless -m -A 2 -F 1 --mute c", examples + "/endless.ay", {"-m", "-A", "2", "-F", "1", "--mute", "c"},
         100 + 50 + 200, 1, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = new_folder(std::string("sum ") + c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--output", out + "/x-%v.wav", c.tune});
        const run_result w = zirpa(args);
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"x-a.wav", "x-b.wav", "x-beeper.wav", "x-c.wav"}));

        args = c.options;
        args.insert(args.end(), {"-s", c.tune});
        const std::vector<int16_t> all = as_samples(zirpa(args).out);
        ASSERT_EQ(all.size(), c.frames * frame_samples * c.channels);
        std::vector<int> sum(all.size(), 0);
        for (const char *voice : voice_words) {
            SCOPED_TRACE(voice);
            const sound_file f = read_sound(out + "/x-" + voice + ".wav");
            EXPECT_EQ(size_t(f.channels), c.channels);
            args = c.options;
            args.insert(args.end(), {"-s", "--solo", voice, c.tune});
            EXPECT_TRUE(f.samples == as_samples(zirpa(args).out));
            ASSERT_EQ(f.samples.size(), all.size());
            for (size_t i = 0; i < all.size(); i++) sum[i] += f.samples[i];
        }
        const size_t compared = c.unfaded_frames * frame_samples * c.channels;
        size_t differing = 0, clipped = 0, sounding = 0;
        for (size_t i = 0; i < compared; i++) {
            if (all[i] == -32768 || all[i] == 32767) {
                clipped++;
                continue;
            }
            differing += sum[i] != all[i];
            sounding += all[i] != 0;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_LT(clipped, compared / 100);
        EXPECT_GT(sounding, compared / 4);
    }
}

// The names of the voices' files: %v is a, b, c or beeper; with %n four files
// for each track, without it four for the whole run, each holding every track;
// %%v is a percent sign and a v. Two tracks whose voices would share a name end
// the run before anything is written, as two tracks' files do.
TEST(Voices, FilesOfTheVoicesAreNamedByThePattern) {
    const std::string two = write_tone_file(test_temp_dir() + "/two.tune.ay", "us", "two tracks",
                                            {voices_track("one", 10), voices_track("two", 20)});
    const size_t one_frames = 10 + 201, two_frames = 20 + 201;
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string pattern;
        std::vector<std::pair<std::string, size_t>> files;   // name and sample frames
    } cases[] = {
        {"a file per track and voice",
         {},
         "%f-%n-%v.flac",
         {{"two.tune-01-a.flac", one_frames}, {"two.tune-01-b.flac", one_frames},
          {"two.tune-01-beeper.flac", one_frames}, {"two.tune-01-c.flac", one_frames},
          {"two.tune-02-a.flac", two_frames}, {"two.tune-02-b.flac", two_frames},
          {"two.tune-02-beeper.flac", two_frames}, {"two.tune-02-c.flac", two_frames}}},
        {"a file per voice for the run",
         {},
         "all %v.wav",
         {{"all a.wav", one_frames + two_frames}, {"all b.wav", one_frames + two_frames},
          {"all beeper.wav", one_frames + two_frames}, {"all c.wav", one_frames + two_frames}}},
        {"one track", {"-t", "2"}, "%n%v.ogg", {{"02a.ogg", two_frames}, {"02b.ogg", two_frames},
                                                {"02beeper.ogg", two_frames}, {"02c.ogg", two_frames}}},
        {"a percent sign and a v", {}, "%%v-%v.wav", {{"%v-a.wav", one_frames + two_frames}, {"%v-b.wav", one_frames + two_frames},
                                   {"%v-beeper.wav", one_frames + two_frames}, {"%v-c.wav", one_frames + two_frames}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = new_folder(std::string("names ") + c.name);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--output", out + "/" + c.pattern, two});
        const run_result w = zirpa(args);
        ASSERT_EQ(w.status, 0) << w.err;
        std::vector<std::string> names;
        for (const auto &f : c.files) {
            names.push_back(f.first);
            SF_INFO info = {};
            SNDFILE *s = sf_open((out + "/" + f.first).c_str(), SFM_READ, &info);
            ASSERT_NE(s, nullptr) << f.first;
            sf_close(s);
            EXPECT_EQ(info.frames, sf_count_t(f.second * frame_samples)) << f.first;
        }
        EXPECT_EQ(folder_entries(out), names);
    }

    const std::string out = new_folder("names clash");
    const run_result w = zirpa({"--output", out + "/x%n-%v.wav", two, two});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err, "zirpa: `" + out + "/x%n-%v.wav' gives two tracks the name `" + out +
                         "/x01-a.wav'; add %f to tell the files apart.\n");
    EXPECT_TRUE(folder_entries(out).empty());
}

// The voices' files are made, finished and given up together: one that cannot
// be created (a folder has its name) ends the run with the line that names it,
// and none of the others is left behind, finished or not.
TEST(Voices, FilesOfTheVoicesFailTogether) {
    const std::string out = new_folder("fails");
    ASSERT_EQ(mkdir((out + "/x-c.wav").c_str(), 0755), 0);
    const run_result w = zirpa({"--output", out + "/x-%v.wav", voices_file()});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, "zirpa: couldn't write `" + out + "/x-c.wav'.\n");
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"x-c.wav"});
}

// Notes of tone periods on both clocks, worked out by hand from
// f = clock / (16 period) and 12 log2(f / 440) semitones from A4 (MIDI 69):
// - Spectrum 0x100: 432.96 Hz, -0.2793 semitones: A4 -28 cents.
// - Spectrum 1 (and 0, which sounds as 1): 256 times that, eight octaves up:
//   A12 -28 (MIDI 165).
// - Spectrum 4095, the lowest note: 27.07 Hz, 12 log2(4095 / 256) = 47.9958
//   semitones below 0x100: -48.2750 from A4, MIDI 20.7250: A0 -27.50, shown -28.
// - Spectrum 400: 277.09 Hz, C#4 (277.18 Hz) less 0.55 cents: within 10, no cents.
// - Spectrum 252: 439.83 Hz, A4 less 0.67 cents.
// - CPC 1: 62500 Hz, 12 log2(142.045) = 85.8025 semitones: MIDI 154.80, B11 -20.
// - CPC 0x8E: 440.14 Hz, A4 and 0.55 cents.
// - CPC 3125, the lowest audible (20 Hz): -53.5132 semitones, MIDI 15.49: D#0 +49.
// - CPC 4095: 15.26 Hz, below hearing: -58.1933, MIDI 10.81: B-1 -19.
TEST(Voices, NotesOfTonePeriodsOnBothClocks) {
    const struct {
        uint32_t clock;
        int period, midi, cents;
        const char *name;
    } cases[] = {
        {1773400, 0x100, 69, -28, "A4 -28"},  {1773400, 1, 165, -28, "A12 -28"}, {1773400, 0, 165, -28, "A12 -28"},
        {1773400, 4095, 21, -28, "A0 -28"},   {1773400, 400, 61, -1, "C#4"},     {1773400, 252, 69, -1, "A4"},
        {1000000, 1, 155, -20, "B11 -20"},    {1000000, 0x8E, 69, 1, "A4"},      {1000000, 3125, 15, 49, "D#0 +49"},
        {1000000, 4095, 11, -19, "B-1 -19"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.clock) + " Hz, period " + std::to_string(c.period));
        const voice_note n = voices_note_of(c.clock, c.period);
        EXPECT_EQ(n.midi, c.midi);
        EXPECT_EQ(n.cents, c.cents);
        char name[16];
        voices_note_name(n, name, sizeof name);
        EXPECT_STREQ(name, c.name);
    }
}

// What the meters read: each channel's volume, or the envelope's level where
// bit 4 hands the channel to it; the 12-bit period; the mixer's switches (a
// clear bit is on); the beeper's edges of the last frame, its bar held at 15.
TEST(Voices, MetersReadTheChipsRegisters) {
    psg_reset();
    const uint8_t regs[11] = {0x34, 0xF2, 0xFF, 0x0F, 0, 0, 0, 0x26, 0x09, 0x1F, 0x10};
    for (int r = 0; r < 11; r++) psg_registers[r] = regs[r];
    psg_chip.envelope_level = 6;
    sound_active = 1;  // read as while playing
    sound_beeper_edges = 40;
    sound_muted_voices = voice_c;
    voice_meter m[voice_count];
    voices_read(m);
    sound_active = 0;
    sound_muted_voices = 0;
    sound_beeper_edges = 0;
    // Mixer 0x26: tone A on (bit 0 clear), tones B and C off; noise on A and
    // B (bits 3 and 4 clear), off on C (bit 5 set).
    EXPECT_EQ(m[0].level, 9);
    EXPECT_EQ(m[0].period, 0x234);
    EXPECT_TRUE(m[0].tone_on && m[0].noise_on && !m[0].envelope_on && !m[0].muted);
    EXPECT_EQ(m[1].level, 6);
    EXPECT_EQ(m[1].period, 0xFFF);
    EXPECT_TRUE(!m[1].tone_on && m[1].noise_on && m[1].envelope_on && !m[1].muted);
    EXPECT_EQ(m[2].level, 6);
    EXPECT_EQ(m[2].period, 1);  // 0 sounds as 1
    EXPECT_TRUE(!m[2].tone_on && !m[2].noise_on && m[2].envelope_on && m[2].muted);
    EXPECT_EQ(m[3].edges, 40);
    EXPECT_EQ(m[3].level, 15);
    EXPECT_EQ(m[3].period, 0);
    EXPECT_FALSE(m[3].muted);
    psg_reset();
}

}  // namespace
