// --lengths through the real zirpa: each track plays for the length its file
// stores. Every expected length is worked out from the rules: a frame is 882
// samples at 44100 Hz, 3528 bytes in 16-bit stereo; a track with a stored song
// length of S frames plays S frames at full level, then fades over its stored
// fade of F frames (or -F's seconds, 50 frames each, when it stores 0) and ends
// with the fade's last frame, S + F frames in all; a track without a stored
// length plays as without --lengths; the silence rule (the 200th silent frame in
// a row) ends any track early. tone_track(name, n) sounds for n frames (0: for
// ever), so its last sound is in frame n + 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"
#include "tunes.h"

namespace {

constexpr size_t frame_bytes = 3528;
constexpr int frame_samples = 882;

ay_track stored(ay_track t, int song, int fade) {
    t.song_length = uint16_t(song);
    t.fade_length = uint16_t(fade);
    return t;
}

class Lengths : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();

    std::string tune(const std::string &name, const std::vector<ay_track> &tracks) {
        return write_tone_file(dir + "/" + name, "Author", "Misc", tracks);
    }
};

TEST_F(Lengths, EachTrackStreamsTheFramesItsRulesGive) {
    struct row {
        const char *name;
        ay_track track;
        std::vector<std::string> options;
        size_t frames;
    };
    const row rows[] = {
        {"stored song and fade", stored(tone_track("t", 0), 100, 50), {}, 100 + 50},
        {"stored fade 0 takes -F", stored(tone_track("t", 0), 100, 0), {"-F", "2"}, 100 + 2 * 50},
        {"stored fade 0 takes the default fade", stored(tone_track("t", 0), 60, 0), {}, 60 + 10 * 50},
        {"a stored length wins over -A", stored(tone_track("t", 0), 100, 50), {"-A", "1", "-F", "1"}, 150},
        {"a stored length longer than -A", stored(tone_track("t", 0), 150, 25), {"-A", "1"}, 175},
        {"no stored length: -A, -F and the silence", tone_track("t", 0), {"-A", "1", "-F", "1"}, 50 + 50 + 200},
        {"no stored length: the silence", tone_track("t", 30), {}, 31 + 200},
        {"a stored fade but no song length", stored(tone_track("t", 30), 0, 40), {}, 31 + 200},
        {"the silence comes before the stored end", stored(tone_track("t", 20), 500, 50), {}, 21 + 200},
        {"a stored length shorter than the silence", stored(tone_track("t", 20), 30, 10), {}, 30 + 10},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = tune("one.ay", {r.track});
        std::vector<std::string> argv = {ZIRPA_BIN, "-s", "--lengths"};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        argv.push_back(path);
        run_result out = run_program(argv);
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out.size(), r.frames * frame_bytes) << out.out.size() / frame_bytes << " frames";
    }
}

TEST_F(Lengths, WithoutTheOptionStoredLengthsChangeNothing) {
    std::string path = tune("one.ay", {stored(tone_track("t", 0), 100, 50)});
    run_result out = run_program({ZIRPA_BIN, "-s", "-A", "1", "-F", "1", path});
    EXPECT_EQ(out.out.size(), size_t(50 + 50 + 200) * frame_bytes);
}

// The song plays at full level, and its fade scales the very samples a track
// without any fade would have: sample k of the fade (from 0) is v x ((T - 1 - k)
// >> 4) / (T >> 4), T = 50 frames of samples, truncated towards zero.
TEST_F(Lengths, TheStoredFadeScalesThePlainSamples) {
    std::string with = tune("with.ay", {stored(tone_track("t", 0), 100, 50)});
    std::string plain = tune("plain.ay", {tone_track("t", 0)});
    run_result faded = run_program({ZIRPA_BIN, "-s", "--lengths", with});
    run_result full = run_program({ZIRPA_BIN, "-s", "-A", "10", plain});
    ASSERT_EQ(faded.out.size(), 150 * frame_bytes);
    ASSERT_GE(full.out.size(), 150 * frame_bytes);
    std::vector<int16_t> a(faded.out.size() / 2), b(150 * frame_bytes / 2);
    std::memcpy(a.data(), faded.out.data(), a.size() * 2);
    std::memcpy(b.data(), full.out.data(), b.size() * 2);
    const size_t song_values = 100 * frame_samples * 2;
    for (size_t i = 0; i < song_values; i++) ASSERT_EQ(a[i], b[i]) << "value " << i;
    const int64_t total = 50 * frame_samples;
    bool heard = false;
    for (size_t i = song_values; i < a.size(); i++) {
        const int64_t k = int64_t(i - song_values) / 2;
        const int16_t want = int16_t(b[i] * ((total - 1 - k) >> 4) / (total >> 4));
        ASSERT_EQ(a[i], want) << "fade sample " << k;
        heard = heard || want != 0;
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(a.back(), 0) << "the fade has run out in the track's last sample";
}

// The tracks of a file, and a -t track, each by its own rule, in order.
TEST_F(Lengths, TracksOfAFileAndAMinusTTrack) {
    std::string path = tune("three.ay", {stored(tone_track("a", 0), 40, 10), tone_track("b", 5),
                                         stored(tone_track("c", 0), 20, 0)});
    run_result all = run_program({ZIRPA_BIN, "-s", "--lengths", "-F", "1", path});
    EXPECT_EQ(all.out.size(), size_t(50 + 206 + 70) * frame_bytes);
    run_result third = run_program({ZIRPA_BIN, "-s", "--lengths", "-F", "1", "-t", "3", path});
    EXPECT_EQ(third.out.size(), size_t(70) * frame_bytes);
}

// The listing gives the whole track as it will play, song and fade, rounded
// down to the second, after the names of tracks that store a length.
TEST_F(Lengths, TheListingShowsTheLengths) {
    std::string path = tune("list.ay", {stored(tone_track("stored", 0), 100, 50), tone_track("none", 0),
                                        stored(tone_track("fade 0", 0), 100, 0),
                                        stored(tone_track("long", 0), 9000, 75), stored(tone_track("just under", 0), 99, 0)});
    const std::string head = "\n  File:\tlist.ay\n  Misc:\tMisc\nAuthor:\tAuthor\nTracks:\t  5\n";
    run_result r = run_program({ZIRPA_BIN, "-l", "--lengths", path});
    EXPECT_EQ(r.out, head +
                         "\t  1 - stored (0:03)\n"
                         "\t  2 - none\n"
                         "\t  3 - fade 0 (0:12)\n"
                         "\t  4 - long (3:01)\n"
                         "\t  5 - just under (0:11)\n");
    r = run_program({ZIRPA_BIN, "-l", "--lengths", "-F", "2", path});
    EXPECT_NE(r.out.find("\t  3 - fade 0 (0:04)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t  5 - just under (0:03)\n"), std::string::npos) << r.out;
    r = run_program({ZIRPA_BIN, "-l", path});
    EXPECT_EQ(r.out, head + "\t  1 - stored\n\t  2 - none\n\t  3 - fade 0\n\t  4 - long\n\t  5 - just under\n");
}

} // namespace
