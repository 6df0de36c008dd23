// The example tunes built from examples/: each lists with the texts and tracks
// that its source and examples/tunes.cmake give it, and each plays for the
// number of frames, and at the pitch, that its source works out.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string authors = "the zirpa authors";

struct listed_tune {
    const char *file;
    std::string misc, author;
    std::vector<std::string> tracks;
};

void PrintTo(const listed_tune &t, std::ostream *os) { *os << t.file; }

// The listing of one file, laid out by hand: file name, misc, author, count,
// then one line per track.
std::string listing_of(const listed_tune &t) {
    std::string s = std::string("\n  File:\t") + t.file + "\n  Misc:\t" + t.misc + "\nAuthor:\t" + t.author + "\n";
    char line[64];
    std::snprintf(line, sizeof line, "Tracks:\t%3d\n", int(t.tracks.size()));
    s += line;
    for (size_t i = 0; i < t.tracks.size(); i++) {
        std::snprintf(line, sizeof line, "\t%3d - ", int(i + 1));
        s += line + t.tracks[i] + "\n";
    }
    return s;
}

const listed_tune examples[] = {
    {"demo.ay", "zirpa demo tune: melody, octave bass, arpeggio and drums", authors, {"Cicada Dance"}},
    {"silent1s.ay", "zirpa test fixture: 1 s of A4, then silence", authors, {"one second"}},
    {"multi.ay", "zirpa test fixture: three short tracks", authors,
     {"A4 for 0.5 s", "C#5 for 1 s", "E5 for 1.5 s"}},
    {"endless.ay", "zirpa test fixture: A4 for ever", authors, {"endless tone"}},
    {"names.ay", "zirpa test fixture: texts longer than 65 bytes on a tone that never ends",
     "the zirpa authors, who made this author text long enough to be cut off",
     {"the first track of the long names fixture, a name of more than 65 bytes",
      "the second track of the long names fixture, as long as the first one"}},
    {"beeper.ay", "zirpa test fixture: beeper, 3 s", authors, {"beeper arpeggio"}},
    {"cpc.ay", "zirpa test fixture: CPC, 2 s of A4", authors, {"CPC tone"}},
    {"im2.ay", "zirpa test fixture: own IM 2 handler, 2 s of A4", authors, {"IM 2 tone"}},
};

class ExampleListing : public testing::TestWithParam<listed_tune> {};

TEST_P(ExampleListing, ListsItsTextsAndTracks) {
    const listed_tune &t = GetParam();
    run_result r = run_program({ZIRPA_BIN, "-l", std::string(EXAMPLES_DIR) + "/" + t.file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing_of(t));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleListing, testing::ValuesIn(examples),
                         [](const testing::TestParamInfo<listed_tune> &info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// 44100 Hz, 16-bit stereo: 882 sample frames of 4 bytes make one 1/50 s frame.
constexpr int frame_samples = 882;
constexpr int frame_bytes = frame_samples * 4;

struct played_track {
    const char *name;
    const char *file;
    const char *track;
    std::vector<std::string> options;
    int frames;         // streamed, up to and including the 200th silent frame
    int tone_period;    // of channel A, 0 where the tune plays no single tone
    int clock;          // the AY's clock in Hz
    int tone_first, tone_last;  // 1-based frames wholly inside the tone
};

void PrintTo(const played_track &t, std::ostream *os) { *os << t.name; }

// Rising zero crossings of the left channel over the given 1-based frames.
int left_cycles(const std::string &pcm, int first, int last) {
    auto left = [&](size_t i) {
        int16_t v;
        std::memcpy(&v, pcm.data() + i * 4, 2);
        return v;
    };
    int cycles = 0;
    for (size_t i = size_t(first - 1) * frame_samples + 1; i < size_t(last) * frame_samples; i++)
        if (left(i - 1) < 0 && left(i) >= 0) cycles++;
    return cycles;
}

// Frame 1 (INIT), 23 bars of 96 frames, the frame in which the volumes go to 0,
// then the 200 silent frames: 48.2 s.
constexpr int demo_frames = 1 + 23 * 96 + 1 + 200;
static_assert(demo_frames >= 30 * 50, "the demo plays for at least 30 s");

// Frame counts from the sources: the last frame with sound plus 200 silent
// ones. The tone frames leave out the frames in which the tone starts or stops.
const played_track played[] = {
    {"silent1s", "silent1s.ay", "1", {}, 52 + 200, 252, 1773400, 3, 51},
    {"multi1", "multi.ay", "1", {}, 27 + 200, 252, 1773400, 3, 26},
    {"multi2", "multi.ay", "2", {}, 52 + 200, 200, 1773400, 3, 51},
    {"multi3", "multi.ay", "3", {}, 77 + 200, 168, 1773400, 3, 76},
    {"cpc", "cpc.ay", "1", {}, 101 + 200, 142, 1000000, 2, 100},
    {"im2", "im2.ay", "1", {}, 101 + 200, 252, 1773400, 2, 100},
    {"beeper", "beeper.ay", "1", {}, 151 + 200, 0, 0, 0, 0},
    // Never silent: the fade starts after 2 s (100 frames), lasts 1 s (50
    // frames), and the 200 silent frames follow.
    {"endless", "endless.ay", "1", {"-A", "2", "-F", "1"}, 100 + 50 + 200, 252, 1773400, 2, 100},
    {"demo", "demo.ay", "1", {"-A", "0"}, demo_frames, 0, 0, 0, 0},
};

class ExamplePlaying : public testing::TestWithParam<played_track> {};

TEST_P(ExamplePlaying, StreamsItsFramesAtItsPitch) {
    const played_track &t = GetParam();
    std::vector<std::string> argv = {ZIRPA_BIN, "-s", "-t", t.track};
    argv.insert(argv.end(), t.options.begin(), t.options.end());
    argv.push_back(std::string(EXAMPLES_DIR) + "/" + t.file);
    run_result r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size() % frame_bytes, 0u);
    EXPECT_EQ(int(r.out.size() / frame_bytes), t.frames);
    if (t.tone_period) {
        // tone frequency = clock / (16 * period); 50 frames a second
        int frames = t.tone_last - t.tone_first + 1;
        double expected = double(t.clock) / (16.0 * t.tone_period) * frames / 50;
        EXPECT_NEAR(left_cycles(r.out, t.tone_first, t.tone_last), expected, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePlaying, testing::ValuesIn(played),
                         [](const testing::TestParamInfo<played_track> &info) { return info.param.name; });

} // namespace
