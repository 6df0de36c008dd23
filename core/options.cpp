// Command line and listing. The options are read once with getopt into the
// option variables; -l lists each file's texts and tracks instead of playing.
#include "options.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text.h"
#include "tune.h"

// Turns the argument vector into plain global variables, which start at their defaults and are
// overwritten by one getopt scan that keeps numbers in range and ends the process on bad input.
// What the scan leaves over becomes the file list, a view into argv rather than a copy, so argv
// has to outlive every use of it. The listing then walks that list, loading one tune at a time
// into the shared image and freeing it before the next. The program name has to be set before the
// scan, because the error messages and the usage text print it.
const char *program_name = "zirpa";
int stop_after = 180;
int fade_time = 10;
int abc_stereo = 0;
int sixteen_bit = 1;
int list_only = 0;
int stereo = 1;
int use_ui = 1;
int narrow_stereo = 0;
int sound_to_stdout = 0;
int beeper_pseudo_stereo = 0;
int play_track = 0;
char **file_names = nullptr;
int file_count = 0;

namespace {

// A number as atoi reads it (leading white space, a sign, decimal digits up to
// the first other character; no number at all is 0), but one too large for an
// int stays at the nearest end of its range instead of wrapping, so "-A 4294967296"
// means a very long time and "-t 4294967297" a track that no file has.
int number_argument(const char *text) {
    // strtol itself stops at the ends of long, so digits too many even for that still land on
    // INT_MAX or INT_MIN below.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// The format must hold exactly one %s, which receives the program name. As this never returns, the
// cases that call it need no break.
[[noreturn]] void fail(const char *format) {
    std::fprintf(stderr, format, program_name);
    std::exit(1);
}

} // namespace

// Returns a pointer into path, not a copy: "music/a.ay" gives "a.ay", a path without a slash comes
// back whole, and one ending in a slash gives an empty string.
const char *path_file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Repeats the initial values of the variables above, so a changed default has to be changed in
// both places.
void options_reset() {
    program_name = "zirpa";
    stop_after = 180;
    fade_time = 10;
    abc_stereo = 0;
    sixteen_bit = 1;
    list_only = 0;
    stereo = 1;
    use_ui = 1;
    narrow_stereo = 0;
    sound_to_stdout = 0;
    beeper_pseudo_stereo = 0;
    play_track = 0;
    file_names = nullptr;
    file_count = 0;
    optind = 0;   // glibc: start the next getopt scan from scratch
}

void options_set_program_name(const char *argv0) {
    program_name = path_file_name(argv0 ? argv0 : "zirpa");
}

void print_usage() {
    std::printf("%s 0.5\n\n", program_name);
    std::printf("usage: %s [-BhlmnNsS] [-A stopafter] [-F fadetime] [-t tracknum]\n"
                "\t\tfile [file2 ...]\n", program_name);
    std::puts("\n"
              "\t-A\tset stop-after time in seconds (the time at which tracks\n"
              "\t\tstart fading out), default 180 seconds (3 minutes).\n"
              "\n"
              "\t-B\tuse ABC stereo (default ACB).\n"
              "\n"
              "\t-e\tforce 8-bit output even if 16-bit playback is possible.\n"
              "\n"
              "\t-F\tset fade-out time in seconds (the time tracks take to\n"
              "\t\tfade out), default 10 seconds.\n"
              "\n"
              "\t-h\tgive this help.\n"
              "\n"
              "\t-l\tlist contents of the files, rather than playing them.\n"
              "\n"
              "\t-m\tuse mono rather than the default stereo.\n"
              "\n"
              "\t-n\tuse a simple batch-playing tty style, rather than the\n"
              "\t\tusual interface. (Only works in the curses version.)\n"
              "\n"
              "\t-N\tuse narrower AY stereo separation.\n"
              "\n"
              "\t-s\toutput sample data to stdout rather than playing it;\n"
              "\t\timplies `-n'. The sample is 44.1kHz 16-bit stereo using\n"
              "\t\tthe machine's native byte ordering (or mono if using `-m',\n"
              "\t\tand 8-bit if using `-e').\n"
              "\n"
              "\t-S\tuse fake pseudo-stereo for the beeper.\n"
              "\n"
              "\t-t\tplay specified track, then quit.\n");
}

void parse_command_line(int argc, char **argv) {
    // Silences getopt's own messages; the '?' case prints this program's wording instead.
    opterr = 0;
    int c;
    // The leading '+' keeps glibc's getopt from permuting: the options end at the
    // first file name, and everything after it is a file name too.
    while ((c = getopt(argc, argv, "+A:BeF:hlmnNsSt:")) != -1) {
        switch (c) {
        case 'A':
            stop_after = number_argument(optarg);
            // Zero and negative times all become 0, and the top is 600 seconds: "-A 9999" gives
            // 600.
            if (stop_after < 1) stop_after = 0;
            if (stop_after >= 600) stop_after = 600;
            break;
        case 'B': abc_stereo = 1; break;
        case 'e': sixteen_bit = 0; break;
        case 'F':
            fade_time = number_argument(optarg);
            // Keeps the fade within 1 to 20 seconds, so it is never 0: "-F 0", "-F -5" and "-F
            // abc" all give 1.
            if (fade_time < 2) fade_time = 1;
            if (fade_time >= 20) fade_time = 20;
            break;
        case 'h':
            print_usage();
            std::exit(0);
        case 'l': list_only = 1; break;
        case 'm': stereo = 0; break;
        case 'n': use_ui = 0; break;
        case 'N': narrow_stereo = 1; break;
        case 's':
            use_ui = 0;
            sound_to_stdout = 1;
            break;
        case 'S': beeper_pseudo_stereo = 1; break;
        case 't':
            play_track = number_argument(optarg);
            // Text without a number reads as 0 and is refused here too. Only the lower bound can
            // be tested, since no file has been loaded yet to give a track count.
            if (play_track < 1)
                fail("%s: error parsing an argument.\n"
                     " This should be a numerical value betwen 1 and num_tracks.\n");
            break;
        case '?':
            // getopt returns '?' both for an unknown option and for a missing argument, with the
            // letter in optopt; the three letters that take an argument can only mean the latter.
            switch (optopt) {
            case 'A': fail("%s: the `-A' option requires a stop-after time (in seconds).\n");
            case 'F': fail("%s: the `-F' option requires a fade-out time (in seconds).\n");
            case 't': fail("%s: the -t option requires a track number to play.\n");
            default:
                std::fprintf(stderr, "%s: option `%c' not recognised.\n", program_name, optopt);
                std::exit(1);
            }
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "%s: you must specify the file(s) to %s.\n", program_name,
                     list_only ? "list" : "play");
        std::exit(1);
    }
    // optind is now the first file name: for "zirpa -m a.ay b.ay", argc is 4 and optind 2, so two
    // files remain. A lone "-" is no option to getopt and stays in the list as standard input.
    file_names = argv + optind;
    file_count = argc - optind;
}

void list_tunes() {
    // tune_load clears the image without freeing it, so whatever is still loaded has to go first.
    tune_free();
    for (int i = 0; i < file_count; i++) {
        if (!tune_load(file_names[i])) {
            std::fprintf(stderr, "%s: reading `%s' failed.\n", program_name, file_names[i]);
            // A failed load leaves nothing allocated, so skipping the tune_free below leaks
            // nothing, and the remaining files are still listed.
            continue;
        }
        std::fputs("\n  File:\t", stdout);
        text_write(stdout, path_file_name(file_names[i]));
        std::fputs("\n  Misc:\t", stdout);
        text_write(stdout, reinterpret_cast<const char *>(tune.misc));
        std::fputs("\nAuthor:\t", stdout);
        text_write(stdout, reinterpret_cast<const char *>(tune.author));
        std::printf("\nTracks:\t%3d\n", tune.track_count);
        for (int t = 0; t < tune.track_count; t++) {
            // Counts from 1, as -t does.
            std::printf("\t%3d - ", t + 1);
            text_write(stdout, reinterpret_cast<const char *>(tune.tracks[t].name));
            std::fputc('\n', stdout);
        }
        // Must follow the last text_write, since the printed texts point into the image's bytes.
        tune_free();
    }
}
