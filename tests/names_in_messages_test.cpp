// File names in the one-line messages of the real programs. A name holds
// whatever bytes the file system allows: here an OSC 0 sequence that would set
// the terminal's title (ESC ] 0 ; ... BEL), ESC [ 2 J that would clear the
// screen, a C1 CSI encoded in UTF-8 (U+009B) and the right-to-left override
// U+202E, then "café". On a terminal each message shows the name by the
// listing's text rule: valid UTF-8 read as UTF-8, every control character and
// bidirectional mark one '?', the rest in the locale's character set (é in the
// UTF-8 locale, '?' in the C locale). Into a pipe the message carries the
// name's bytes unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "tunes.h"

namespace {

const std::string stored_name = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xae" "caf\xc3\xa9";
// ESC, "]0;pwned", BEL, ESC, "[2J", U+009B, "31m", U+202E, "café": one '?' for
// each of the two ESCs, the BEL, the CSI and the override.
const std::string shown_utf8 = "?]0;pwned??[2J?31m?caf\xc3\xa9";
const std::string shown_c = "?]0;pwned??[2J?31m?caf?";

// A line as it arrives from a terminal, whose output processing turns LF into CR LF.
std::string on_terminal(const std::string &line) { return line.substr(0, line.size() - 1) + "\r\n"; }

struct message_case {
    const char *name;
    bool both_programs;   // gzirpa gives this message before it opens its window
    // The arguments and the message after "<program>: ", with @ standing for
    // the test's directory and the name.
    std::vector<std::string> args;
    std::string message;
    int status;
};

// @.ay holds one track; @-gone.ay and the folder @ do not exist.
const message_case message_cases[] = {
    {"listing a file that cannot be read", true, {"-l", "@-gone.ay"}, "reading `@-gone.ay' failed.\n", 0},
    {"an output name of no known kind", true, {"--output", "@.mp3", "@.ay"},
     "`@.mp3' must end in .wav, .flac or .ogg.\n", 1},
    {"playing a file that cannot be read", false, {"--output", "out.wav", "@-gone.ay"},
     "reading `@-gone.ay' failed.\n", 1},
    {"a track the file lacks", false, {"--output", "out.wav", "-t", "2", "@.ay"}, "`@.ay' has only 1 track.\n", 1},
    {"an output file that cannot be made", false, {"--output", "@/x.wav", "@.ay"}, "couldn't write `@/x.wav'.\n", 1},
    {"a file passed over with --keep-going", false, {"--keep-going", "--output", "out.wav", "@-gone.ay"},
     "reading `@-gone.ay' failed.\n", 1},
    {"a file named like an option", true, {"-l", "--@.ay"}, "option `--@.ay' not recognised.\n", 1},
    {"two tracks given one name", false, {"--output", "@%n.wav", "@.ay", "@.ay"},
     "`@%n.wav' gives two tracks the name `@01.wav'; add %f to tell the files apart.\n", 1},
};

std::string with_name(std::string text, const std::string &name) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, name);
    return text;
}

class NamesInMessages : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
    void SetUp() override { write_tone_file(dir + "/" + stored_name + ".ay", "author", "misc", {tone_track("t", 1)}); }

    std::vector<std::string> command(const program &p, const message_case &c) const {
        std::vector<std::string> argv = {p.path};
        for (const std::string &a : c.args) argv.push_back(a == "out.wav" ? dir + "/" + a : with_name(a, dir + "/" + stored_name));
        return argv;
    }
    std::string line(const program &p, const message_case &c, const std::string &name) const {
        return std::string(p.name) + ": " + with_name(c.message, dir + "/" + name);
    }
};

TEST_F(NamesInMessages, ByTheTextRuleOnATerminalAndByteForByteIntoAPipe) {
    struct locale_case {
        const char *env;
        const std::string &shown;
    };
    const locale_case locales[] = {{"LC_ALL=C.UTF-8", shown_utf8}, {"LC_ALL=C", shown_c}};
    for (const program &p : programs()) {
        for (const message_case &c : message_cases) {
            if (!c.both_programs && std::string(p.name) != "zirpa") continue;
            for (const locale_case &l : locales) {
                SCOPED_TRACE(std::string(p.name) + ", " + c.name + ", " + l.env);
                run_result r = run_in_terminal(command(p, c), {l.env});
                EXPECT_EQ(r.out, on_terminal(line(p, c, l.shown)));
                EXPECT_EQ(r.status, c.status);
                r = run_program(command(p, c), "", {l.env});
                EXPECT_EQ(r.err, line(p, c, stored_name)) << "into a pipe";
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.status, c.status);
            }
        }
    }
}

// An option letter is one byte of the argument: ESC given as one shows as
// '?' on a terminal, and goes into a pipe as it is.
TEST_F(NamesInMessages, AnUnknownOptionLetterByTheSameRule) {
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        run_result r = run_in_terminal({p.path, "-\x1b", dir + "/" + stored_name + ".ay"}, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.out, std::string(p.name) + ": option `?' not recognised.\r\n");
        EXPECT_EQ(r.status, 1);
        r = run_program({p.path, "-\x1b", dir + "/" + stored_name + ".ay"});
        EXPECT_EQ(r.err, std::string(p.name) + ": option `\x1b' not recognised.\n");
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
