// The example tunes built from examples/: each lists with the texts and tracks
// that its source and examples/tunes.cmake give it.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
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

} // namespace
