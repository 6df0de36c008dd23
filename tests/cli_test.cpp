// The command line of both programs: every message about a bad command line,
// byte for byte with its exit status, the help texts and the version, the
// program name taken from argv[0], and (in-process) the option variables that a
// good command line leaves behind, which nothing prints yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aybuild.h"
#include "options.h"
#include "run.h"
#include "sound.h"

namespace {

// The words to run, with the program's own path as argv[0]. A test that needs another argv[0]
// leaves this path in place and sets argv0 in run_options instead.
std::vector<std::string> command(const program &p, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {p.path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The help text, written out from the program's documentation.
std::string help_text(const std::string &name) {
    // One entry for each printed line, as help_text ends each with a newline. An empty entry is
    // therefore a blank line: the first separates the usage from the options, and the last closes
    // the text, so that the long options in long_help_text start after a gap.
    static const char *const option_lines[] = {
        "",
        "\t-A\tset stop-after time in seconds (the time at which tracks",
        "\t\tstart fading out), default 180 seconds (3 minutes).",
        "",
        "\t-B\tuse ABC stereo (default ACB).",
        "",
        "\t-e\tforce 8-bit output even if 16-bit playback is possible.",
        "",
        "\t-F\tset fade-out time in seconds (the time tracks take to",
        "\t\tfade out), default 10 seconds.",
        "",
        "\t-h\tgive this help.",
        "",
        "\t-l\tlist contents of the files, rather than playing them.",
        "",
        "\t-m\tuse mono rather than the default stereo.",
        "",
        "\t-n\tuse a simple batch-playing tty style, rather than the",
        "\t\tusual interface. (Only works in the curses version.)",
        "",
        "\t-N\tuse narrower AY stereo separation.",
        "",
        "\t-s\toutput sample data to stdout rather than playing it;",
        "\t\timplies `-n'. The sample is 44.1kHz 16-bit stereo using",
        "\t\tthe machine's native byte ordering (or mono if using `-m',",
        "\t\tand 8-bit if using `-e').",
        "",
        "\t-S\tuse fake pseudo-stereo for the beeper.",
        "",
        "\t-t\tplay specified track, then quit.",
        "",
    };
    // The version is spelled out here, whereas the --version test takes it from ZIRPA_VERSION, so
    // a new number in the help's first line has to be entered here as well.
    std::string text = name + " 0.5\n\n";
    text += "usage: " + name + " [-BhlmnNsS] [-A stopafter] [-F fadetime] [-t tracknum]\n\t\tfile [file2 ...]\n";
    for (const char *line : option_lines) text += std::string(line) + "\n";
    return text;
}

// What every refused -t value gives, whether it is below 1 or no number. The comparison is of the
// whole text, so the line break and the blank that starts the second line count too.
const char *const track_error =
    "error parsing an argument.\n This should be a numerical value betwen 1 and num_tracks.\n";

// Command lines that end with a message on the error stream and status 1; the
// message follows "<program name>: ".
struct error_case {
    // Shown by SCOPED_TRACE when a check fails, and not part of the command line.
    const char *name;
    std::vector<std::string> args;
    std::string message;
};

// The files named here are never created: the expected error text has no place for a second
// message, so a run that went on to read one would fail. Words are taken from left to right and
// the first error wins. An option with a value takes the next word whatever it looks like, so `-A
// -h' asks for no help and ends at the missing file. In `-lt0' the rest of the group is the value.
// -4294967295 is 1 modulo 2 to the 32nd, so a conversion that dropped the high bits would accept
// it as track 1.
const error_case error_cases[] = {
    {"no file to play", {}, "you must specify the file(s) to play.\n"},
    {"no file after options to play", {"-n", "-A", "30"}, "you must specify the file(s) to play.\n"},
    {"no file to list", {"-l"}, "you must specify the file(s) to list.\n"},
    {"-l anywhere among the options", {"-m", "-l", "-B"}, "you must specify the file(s) to list.\n"},
    {"-A takes the next word as its value", {"-A", "-h"}, "you must specify the file(s) to play.\n"},
    {"-A without a value", {"-A"}, "the `-A' option requires a stop-after time (in seconds).\n"},
    {"-F without a value", {"-l", "-F"}, "the `-F' option requires a fade-out time (in seconds).\n"},
    {"-t without a value", {"-t"}, "the -t option requires a track number to play.\n"},
    {"unknown letter", {"-x", "a.ay"}, "option `x' not recognised.\n"},
    {"unknown letter inside a group", {"-lqm", "a.ay"}, "option `q' not recognised.\n"},
    {"question mark is no option", {"-?"}, "option `?' not recognised.\n"},
    {"unknown long option", {"--frobnicate", "a.ay"}, "option `--frobnicate' not recognised.\n"},
    {"unknown long option with a value", {"--speed=2", "a.ay"}, "option `--speed' not recognised.\n"},
    {"unknown long option before --help", {"--x", "--help"}, "option `--x' not recognised.\n"},
    {"--output without a file name", {"--output"}, "the `--output' option requires a file name.\n"},
    {"--help takes no value", {"--help=all"}, "the `--help' option takes no value.\n"},
    {"--mute without a list", {"--mute"}, "the `--mute' option requires a list of voices.\n"},
    {"--solo without a list", {"-s", "--solo"}, "the `--solo' option requires a list of voices.\n"},
    {"--mute of no voice", {"--mute", "d", "a.ay"}, "`d' names no voice: the voices are a, b, c and beeper.\n"},
    {"--solo names are lower case", {"--solo", "a,B", "a.ay"},
     "`B' names no voice: the voices are a, b, c and beeper.\n"},
    {"--mute of an empty name", {"--mute=a,,c", "a.ay"}, "`' names no voice: the voices are a, b, c and beeper.\n"},
    {"--mute of a name with blanks", {"--mute", "a, b", "a.ay"},
     "` b' names no voice: the voices are a, b, c and beeper.\n"},
    {"--mute with a bad name before a file is looked at", {"--mute", "beep", "-s", "missing.ay"},
     "`beep' names no voice: the voices are a, b, c and beeper.\n"},
    {"--lengths takes no value", {"--lengths=yes", "a.ay"}, "the `--lengths' option takes no value.\n"},
    {"--keep-going takes no value", {"--keep-going=1", "a.ay"}, "the `--keep-going' option takes no value.\n"},
    {"--lengths without a file", {"--lengths"}, "you must specify the file(s) to play.\n"},
    {"--output without a file to play", {"--output", "a.wav"}, "you must specify the file(s) to play.\n"},
    {"--output of an unknown kind", {"--output", "song.mp3", "a.ay"}, "`song.mp3' must end in .wav, .flac or .ogg.\n"},
    {"--output without an extension", {"--output=wav", "a.ay"}, "`wav' must end in .wav, .flac or .ogg.\n"},
    {"--output with the extension on a folder", {"--output", "x.wav/song", "a.ay"},
     "`x.wav/song' must end in .wav, .flac or .ogg.\n"},
    {"--output and -s", {"-s", "--output", "a.wav", "a.ay"}, "the `--output' option can't go with -s.\n"},
    {"unknown letter before -h", {"-x", "-h"}, "option `x' not recognised.\n"},
    {"-t 0", {"-l", "-t", "0", "a.ay"}, track_error},
    {"-t -2", {"-l", "-t", "-2", "a.ay"}, track_error},
    {"-t word", {"-l", "-t", "word", "a.ay"}, track_error},
    {"-t value attached", {"-lt0", "a.ay"}, track_error},
    {"-t takes the next word as its value", {"-t", "-h"}, track_error},
    {"-t far below 1 does not wrap to a track", {"-l", "-t", "-4294967295", "a.ay"}, track_error},
    {"the first error ends parsing", {"-t", "0", "-x"}, track_error},
};

// Runs each bad command line through both programs as a child process. The empty standard output
// matters as much as the message: under -s or -l, other programs read that stream.
TEST(CommandLine, BadCommandLinesGiveOneMessageAndStatus1) {
    for (const program &p : programs()) {
        for (const error_case &c : error_cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            run_result r = run_program(command(p, c.args));
            // The prefix is p.name, so the name that a program takes from its path must equal the
            // name listed for it in programs().
            EXPECT_EQ(r.err, std::string(p.name) + ": " + c.message);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
}

struct help_case {
    const char *name;
    std::vector<std::string> args;
};

// The mirror image of the `-x -h' case in error_cases: here -h comes first, so the bad option, the
// missing value or the bad track number behind it is never reached. `-Blh' shows that a group is
// worked through letter by letter, with -h acting when its turn comes.
const help_case help_cases[] = {
    {"-h alone, without files", {"-h"}},
    {"-h after valid options and before files", {"-l", "-A", "30", "-h", "a.ay"}},
    {"-h inside a group", {"-Blh"}},
    {"-h before a bad option", {"-h", "-x"}},
    {"-h before a missing value", {"-h", "-A"}},
    {"-h before a bad track number", {"-mh", "-t", "0"}},
};

TEST(CommandLine, HelpPrintsAtOnceAndEndsWithStatus0) {
    for (const program &p : programs()) {
        for (const help_case &c : help_cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            run_result r = run_program(command(p, c.args));
            // Help that was asked for is a result and not an error, so it goes to standard output
            // with status 0, and the error stream stays empty.
            EXPECT_EQ(r.out, help_text(p.name));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// --help: -h's text, then a line for each long option.
std::string long_help_text(const std::string &name) {
    // Built on the short help, so a change to an option's text in help_text reaches the tests of
    // both -h and --help.
    return help_text(name) +
           "\t--help\t\tgive this help, with the long options.\n"
           "\t--version\tgive the version number.\n"
           "\t--lengths\tplay each track for the length stored in its file.\n"
           "\t--output FILE\twrite the sound to FILE (.wav, .flac or .ogg).\n"
           "\t--keep-going\tskip unreadable files; then the status at the end is 1.\n"
           "\t--mute LIST\tmute the voices in LIST, any of a, b, c (the AY's\n"
           "\t\t\tchannels) and beeper, separated by commas.\n"
           "\t--solo LIST\thear only the voices in LIST (as for --mute).\n";
}

// The long options sit where the short ones do, before the first file name, and
// take effect at once like -h. The window program answers them without a
// display: nothing of the window has started yet.
TEST(CommandLine, LongHelpAndVersionPrintAtOnceAndEndWithStatus0) {
    // The flag version picks the expected output: the version line if set, otherwise the long
    // help.
    struct long_case {
        const char *name;
        std::vector<std::string> args;
        bool version;
    };
    // As with -h, the first option that prints ends the run: `--version --help' gives the version
    // alone, and `--help -x' never gets to the bad letter. `--he' is enough for --help because no
    // other long option in the help text starts that way; a new one that did would put this case
    // in doubt.
    const long_case cases[] = {
        {"--help alone", {"--help"}, false},
        {"--help after short options", {"-m", "-A", "30", "--help", "a.ay"}, false},
        {"--help before a bad option", {"--help", "-x"}, false},
        {"--help shortened", {"--he"}, false},
        {"--version alone", {"--version"}, true},
        {"--version after other long options", {"--lengths", "--output", "x.wav", "--version"}, true},
        {"--version before --help", {"--version", "--help"}, true},
    };
    run_options no_display;
    // An empty DISPLAY leaves an X program no display to open, even if the tests themselves run
    // inside a desktop session.
    no_display.env = {"DISPLAY="};
    for (const program &p : programs()) {
        for (const long_case &c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            run_result r = run_program_with(command(p, c.args), no_display);
            // ZIRPA_VERSION has to be a string literal, since it is joined to its neighbours at
            // compile time before the sum with p.name is made.
            EXPECT_EQ(r.out, c.version ? std::string(p.name) + " " ZIRPA_VERSION "\n" : long_help_text(p.name));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(CommandLine, ProgramNameIsTheLastComponentOfArgv0) {
    struct name_case {
        const char *argv0, *name;
    };
    // The name is what follows the last slash. `odd/' has nothing there, so its name is empty and
    // its message starts directly with the colon.
    const name_case cases[] = {
        {"player", "player"},
        {"/usr/local/bin/tunes", "tunes"},
        {"./bin/ay-play", "ay-play"},
        {"odd/", ""},
    };
    auto as = [](const char *argv0) {
        run_options o;
        o.argv0 = argv0;
        return o;
    };
    for (const program &p : programs()) {
        for (const name_case &c : cases) {
            SCOPED_TRACE(std::string(p.name) + " as " + c.argv0);
            // Two runs for each name, because it is used in two places: -l without a file puts it
            // in front of an error message, and -h puts it in the help's first line and usage
            // line.
            run_result r = run_program_with({p.path, "-l"}, as(c.argv0));
            EXPECT_EQ(r.err, std::string(c.name) + ": you must specify the file(s) to list.\n");
            EXPECT_EQ(r.status, 1);
            r = run_program_with({p.path, "-h"}, as(c.argv0));
            EXPECT_EQ(r.out, help_text(c.name));
        }
    }
}

TEST(CommandLine, MissingArgv0GivesZirpa) {
    // Another name is set first, so that the result for a null pointer can't be a `zirpa' left
    // there from before. The ASSERT stops the test if this first step had no effect.
    options_set_program_name("/bin/other");
    ASSERT_STREQ(program_name, "other");
    options_set_program_name(nullptr);
    EXPECT_STREQ(program_name, "zirpa");
}

// Option parsing stops at the first word that is not an option, or just after `--'. Everything
// behind that point is opened as a file, which shows as one `reading failed' message for each such
// word, with its text unchanged.
TEST(CommandLine, WordsAfterTheFirstFileAreFileNames) {
    std::string dir = test_temp_dir();
    ay_tune t;
    t.author = "A";
    t.misc = "M";
    t.tracks.resize(1);
    t.tracks[0].name = "T";
    ay_write_file(dir + "/a.ay", ay_build(t));
    const std::string listing = "\n  File:\ta.ay\n  Misc:\tM\nAuthor:\tA\nTracks:\t  1\n\t  1 - T\n";

    // The field out is the expected listing, and unreadable holds the words that must each be
    // reported as a failed read, in command line order.
    struct case_ {
        const char *name;
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> unreadable;
    };
    // In the `--' case the unreadable word comes before the good file, which must still be listed.
    // In the last case `-' counts as the first file, so the -A behind it is a file name too and
    // does not ask for a value.
    const case_ cases[] = {
        {"an option after a file", {"-l", "a.ay", "-x"}, listing, {"-x"}},
        {"-h after a file", {"-l", "a.ay", "-h"}, listing, {"-h"}},
        {"-- ends the options", {"-l", "--", "-h", "a.ay"}, listing, {"-h"}},
        {"a long option after a file", {"-l", "a.ay", "--help"}, listing, {"--help"}},
        {"--version after a file", {"-l", "a.ay", "--version", "--nonsense"}, listing, {"--version", "--nonsense"}},
        {"a lone - is standard input, here empty", {"-l", "-", "-A"}, "", {"-", "-A"}},
    };
    run_options in_dir;
    // Running inside the directory lets a.ay be found by its bare name and keeps the words in the
    // messages as short as they were typed.
    in_dir.cwd = dir;
    for (const program &p : programs()) {
        for (const case_ &c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            run_result r = run_program_with(command(p, c.args), in_dir);
            EXPECT_EQ(r.out, c.out);
            std::string err;
            for (const std::string &f : c.unreadable) err += std::string(p.name) + ": reading `" + f + "' failed.\n";
            EXPECT_EQ(r.err, err);
            // Under -l an unreadable file is reported but does not change the status, which stays
            // 0.
            EXPECT_EQ(r.status, 0);
        }
    }
}

// Without any sound output (no /dev/dsp, and a libasound that knows no default
// device) zirpa ends before it reads a single file.
TEST(CommandLine, NoSoundOutputEndsWithOneMessage) {
    run_options o;
    // AddressSanitizer wants its runtime to be loaded first and stops a program that has another
    // library preloaded ahead of it; verify_asan_link_order=0 turns that check off. Leak detection
    // is asked for explicitly because this variable carries the whole option list.
    o.env = {"LD_PRELOAD=" FAKEDSP_LIBRARY, "FAKEDSP_ABSENT=1", "ALSA_CONFIG_PATH=/dev/null",
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    // The file is missing on purpose: had it been opened before the sound device, its own message
    // would show up in the error text.
    run_result r = run_program_with({ZIRPA_BIN, "-n", "-t", "3", "no-such-file.ay"}, o);
    EXPECT_EQ(r.err, "zirpa: couldn't open sound device.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// -s onto a terminal: one message naming the program and status 1 before
// anything starts (the missing file is never read). -l with -s still lists.
TEST(CommandLine, RawSamplesAreNotWrittenToATerminal) {
    std::string dir = test_temp_dir();
    ay_tune t;
    // One track with its default fields. The listing further down relies on those defaults: misc,
    // author and track.
    t.tracks = {ay_track{}};
    ay_write_file(dir + "/t.ay", ay_build(t));
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        // The first list spells out its type because the element type of a braced range is deduced
        // from it; the second can then do with plain braces.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-s", "no-such-file.ay"}, {"-n", "-s", "-m", "-t", "1", "no-such-file.ay"}}) {
            run_result r = run_in_terminal(command(p, args));
            // A terminal is one stream for both outputs, so the error message is looked for in
            // r.out. The terminal also turns each newline into a carriage return and a newline,
            // hence the \r\n.
            EXPECT_EQ(r.out, std::string(p.name) +
                                 ": won't write raw samples to a terminal; redirect the output to a file or a pipe.\r\n");
            EXPECT_EQ(r.status, 1);
        }
        // With -l no samples are produced, only text, so the refusal must not apply although -s is
        // given.
        run_result listed = run_in_terminal(command(p, {"-s", "-l", dir + "/t.ay"}));
        EXPECT_EQ(listed.out, "\r\n  File:\tt.ay\r\n  Misc:\tmisc\r\nAuthor:\tauthor\r\nTracks:\t  1\r\n\t  1 - track\r\n");
        EXPECT_EQ(listed.status, 0);
    }
}

// What a good command line leaves in the option variables. Nothing shows most
// of them before playing starts, so these are read in-process.
struct option_values {
    // The initial values are those of a command line with nothing but a.ay, and each parse case
    // states only what differs from them. A play_track of 0 means that no track was chosen, which
    // can't be confused with a choice since -t refuses values below 1.
    int stop_after = 180, fade_time = 10, abc_stereo = 0, sixteen_bit = 1, list_only = 0, stereo = 1,
        use_ui = 1, narrow_stereo = 0, sound_to_stdout = 0, beeper_pseudo_stereo = 0, play_track = 0,
        play_lengths = 0, keep_going = 0;
    int muted = 0;  // sound_muted_voices: 1 A, 2 B, 4 C, 8 the beeper
    std::string output_file;
    std::vector<std::string> files = {"a.ay"};
};

// Each integer option variable beside its field, named once for the copy and
// the comparison below.
struct int_option {
    const char *name;
    // A pointer to the member, so that one table serves both the expected and the current set of
    // values.
    int option_values::*field;
    int *variable;
};
// Both current_options and expect_options go through this table. An integer field added to
// option_values but not here would be neither read nor compared, and no test would notice.
const int_option int_options[] = {
    {"stop_after", &option_values::stop_after, &stop_after},
    {"fade_time", &option_values::fade_time, &fade_time},
    {"abc_stereo", &option_values::abc_stereo, &abc_stereo},
    {"sixteen_bit", &option_values::sixteen_bit, &sixteen_bit},
    {"list_only", &option_values::list_only, &list_only},
    {"stereo", &option_values::stereo, &stereo},
    {"use_ui", &option_values::use_ui, &use_ui},
    {"narrow_stereo", &option_values::narrow_stereo, &narrow_stereo},
    {"sound_to_stdout", &option_values::sound_to_stdout, &sound_to_stdout},
    {"beeper_pseudo_stereo", &option_values::beeper_pseudo_stereo, &beeper_pseudo_stereo},
    {"play_track", &option_values::play_track, &play_track},
    {"play_lengths", &option_values::play_lengths, &play_lengths},
    {"keep_going", &option_values::keep_going, &keep_going},
};

option_values current_options() {
    option_values v;
    // The dot in o.field binds tighter than .*, so this writes the field of v that o points to.
    for (const int_option &o : int_options) v.*o.field = *o.variable;
    // output_file is null when no --output was given. A std::string can't be made from a null
    // pointer, so that state is mapped to the empty string, which is also the expected default.
    v.output_file = output_file ? output_file : "";
    v.muted = int(sound_muted_voices);
    v.files.assign(file_names, file_names + file_count);
    return v;
}

// Reports every field that differs, by name.
void expect_options(const option_values &want, const option_values &got) {
    for (const int_option &o : int_options) EXPECT_EQ(got.*o.field, want.*o.field) << o.name;
    EXPECT_EQ(got.output_file, want.output_file) << "output_file";
    EXPECT_EQ(got.muted, want.muted) << "muted voices";
    EXPECT_EQ(got.files, want.files) << "files";
}

struct parse_case {
    const char *name;
    std::vector<std::string> args;   // after argv[0]
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*change)(option_values &); // from the start values
};

// Variadic because braces don't protect commas from the preprocessor: a list such as v.files =
// {"a.ay", "-l"} would otherwise be split into several macro arguments. The cast to void keeps the
// parameter used when WITH() is empty.
#define WITH(...) [](option_values &v) { (void)v; __VA_ARGS__; }

// -A is held to 0 to 600 and -F to 1 to 20, with cases at and beyond both ends. 4294967296 is 2 to
// the 32nd, which would become 0 if cut to 32 bits, but must give 600. Muted voices are a sum of
// bits: `beeper,c,a' is 8 + 4 + 1 = 13. --solo mutes the rest of 15, so `a,beeper' leaves 15 - 9 =
// 6, and b and c given separately leave 15 - 6 = 9. Solo a,b mutes 12, and muting b as well makes
// 14.
const parse_case parse_cases[] = {
    {"start values", {"a.ay"}, WITH()},
    {"-A 0 never fades", {"-A", "0", "a.ay"}, WITH(v.stop_after = 0)},
    {"-A -5 gives 0", {"-A", "-5", "a.ay"}, WITH(v.stop_after = 0)},
    {"-A text gives 0", {"-A", "soon", "a.ay"}, WITH(v.stop_after = 0)},
    {"-A 1 stays", {"-A", "1", "a.ay"}, WITH(v.stop_after = 1)},
    {"-A 599 stays", {"-A", "599", "a.ay"}, WITH(v.stop_after = 599)},
    {"-A 600 stays", {"-A", "600", "a.ay"}, WITH(v.stop_after = 600)},
    {"-A 900 gives 600", {"-A", "900", "a.ay"}, WITH(v.stop_after = 600)},
    {"-A beyond an int gives 600", {"-A", "4294967296", "a.ay"}, WITH(v.stop_after = 600)},
    {"-A reads like atoi", {"-A", " \t12abc", "a.ay"}, WITH(v.stop_after = 12)},
    {"-A with a plus sign", {"-A", "+45", "a.ay"}, WITH(v.stop_after = 45)},
    {"-A value attached", {"-A30", "a.ay"}, WITH(v.stop_after = 30)},
    {"-A repeated: the last one counts", {"-A", "30", "-A", "40", "a.ay"}, WITH(v.stop_after = 40)},
    {"-F 0 gives 1", {"-F", "0", "a.ay"}, WITH(v.fade_time = 1)},
    {"-F 1 stays", {"-F", "1", "a.ay"}, WITH(v.fade_time = 1)},
    {"-F 2 stays", {"-F", "2", "a.ay"}, WITH(v.fade_time = 2)},
    {"-F 19 stays", {"-F", "19", "a.ay"}, WITH(v.fade_time = 19)},
    {"-F 20 stays", {"-F", "20", "a.ay"}, WITH(v.fade_time = 20)},
    {"-F 25 gives 20", {"-F", "25", "a.ay"}, WITH(v.fade_time = 20)},
    {"-F -3 gives 1", {"-F", "-3", "a.ay"}, WITH(v.fade_time = 1)},
    {"-F text gives 1", {"-F", "long", "a.ay"}, WITH(v.fade_time = 1)},
    {"-t 1", {"-t", "1", "a.ay"}, WITH(v.play_track = 1)},
    {"-t reads like atoi", {"-t", "  12abc", "a.ay"}, WITH(v.play_track = 12)},
    {"-B", {"-B", "a.ay"}, WITH(v.abc_stereo = 1)},
    {"-e", {"-e", "a.ay"}, WITH(v.sixteen_bit = 0)},
    {"-l", {"-l", "a.ay"}, WITH(v.list_only = 1)},
    {"-m", {"-m", "a.ay"}, WITH(v.stereo = 0)},
    {"-n", {"-n", "a.ay"}, WITH(v.use_ui = 0)},
    {"-N", {"-N", "a.ay"}, WITH(v.narrow_stereo = 1)},
    {"-s also means -n", {"-s", "a.ay"}, WITH(v.use_ui = 0; v.sound_to_stdout = 1)},
    {"-S", {"-S", "a.ay"}, WITH(v.beeper_pseudo_stereo = 1)},
    {"grouped flags with a value", {"-BeNSA", "90", "a.ay"},
     WITH(v.abc_stereo = 1; v.sixteen_bit = 0; v.narrow_stereo = 1; v.beeper_pseudo_stereo = 1;
          v.stop_after = 90)},
    {"files in order, options among them are files", {"-m", "a.ay", "-l", "b/c.ay", "--", "-"},
     WITH(v.stereo = 0; v.files = {"a.ay", "-l", "b/c.ay", "--", "-"})},
    {"-- before a file that looks like an option", {"--", "-A"}, WITH(v.files = {"-A"})},
    {"--lengths", {"--lengths", "a.ay"}, WITH(v.play_lengths = 1)},
    {"--output means the batch mode", {"--output", "x.flac", "a.ay"}, WITH(v.output_file = "x.flac"; v.use_ui = 0)},
    {"--output=FILE", {"--output=x.OGG", "a.ay"}, WITH(v.output_file = "x.OGG"; v.use_ui = 0)},
    {"--output with a name pattern", {"--output", "out/%f-%n %t.wav", "-m", "a.ay"},
     WITH(v.output_file = "out/%f-%n %t.wav"; v.use_ui = 0; v.stereo = 0)},
    {"--keep-going", {"--keep-going", "a.ay"}, WITH(v.keep_going = 1)},
    {"--mute one voice", {"--mute", "b", "a.ay"}, WITH(v.muted = 2)},
    {"--mute the beeper", {"--mute=beeper", "a.ay"}, WITH(v.muted = 8)},
    {"--mute a list in any order", {"--mute", "beeper,c,a", "a.ay"}, WITH(v.muted = 13)},
    {"--mute repeated adds up", {"--mute", "a", "--mute", "c", "a.ay"}, WITH(v.muted = 5)},
    {"--mute a voice twice", {"--mute", "a,a", "a.ay"}, WITH(v.muted = 1)},
    {"--solo one voice mutes the others", {"--solo", "a", "a.ay"}, WITH(v.muted = 14)},
    {"--solo a list", {"--solo", "a,beeper", "a.ay"}, WITH(v.muted = 6)},
    {"--solo of every voice mutes none", {"--solo", "c,b,beeper,a", "a.ay"}, WITH(v.muted = 0)},
    {"--solo repeated adds up", {"--solo", "b", "--solo", "c", "a.ay"}, WITH(v.muted = 9)},
    {"--mute within --solo", {"--solo", "a,b", "--mute", "b", "a.ay"}, WITH(v.muted = 14)},
    {"--mute with -s", {"-s", "--mute", "c", "a.ay"}, WITH(v.use_ui = 0; v.sound_to_stdout = 1; v.muted = 4)},
    {"long options among short ones", {"-m", "--lengths", "-A", "60", "a.ay"},
     WITH(v.stereo = 0; v.play_lengths = 1; v.stop_after = 60)},
};

#undef WITH

TEST(CommandLine, GoodCommandLinesSetTheOptionVariables) {
    for (const parse_case &c : parse_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"zirpa"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // The pointers lead into the strings of words, so words must be complete before this loop:
        // adding to it later could move the strings.
        for (std::string &w : words) argv.push_back(w.data());
        // Closes the vector as C does for main's argv. The count passed to the parser leaves this
        // entry out.
        argv.push_back(nullptr);
        // The option variables are global and --mute and --solo add up, so without a reset each
        // case would start from what the one before it left.
        options_reset();
        parse_command_line(int(words.size()), argv.data());
        option_values want;
        c.change(want);
        // Needs words and argv alive, since current_options copies the names through file_names.
        // The number of expected files also gives the position checked next: `zirpa -m a.ay -l
        // b/c.ay -- -' has 7 words and 5 files, so the files start at argv[2].
        expect_options(want, current_options());
        // The file names are the argument vector itself, not a copy.
        EXPECT_EQ(file_names, argv.data() + (words.size() - want.files.size()));
    }
    // Keeps the last case's options from reaching other tests in this process.
    options_reset();
}

} // namespace
