// Command line and listing. The options are read once with getopt into the
// option variables; -l lists each file's texts and tracks instead of playing.
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lengths.h"
#include "machine.h"
#include "outfile.h"
#include "sound.h"
#include "text.h"
#include "tune.h"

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
int play_lengths = 0;
int keep_going = 0;
const char *output_file = nullptr;
char **file_names = nullptr;
int file_count = 0;

namespace {

// A number as atoi reads it (leading white space, a sign, decimal digits up to
// the first other character; no number at all is 0), but one too large for an
// int stays at the nearest end of its range instead of wrapping, so "-A 4294967296"
// means a very long time and "-t 4294967297" a track that no file has.
int number_argument(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// A command line that cannot be read ends the program with its one line.
[[noreturn]] void usage_error(const char *message) {
    std::fprintf(stderr, "%s: %s\n", program_name, message);
    std::exit(1);
}

// The long options take codes above every option letter.
enum : int {
    option_help = 256,
    option_version,
    option_lengths,
    option_output,
    option_keep_going,
    option_mute,
    option_solo,
};

const option long_options[] = {
    {"help", no_argument, nullptr, option_help},
    {"version", no_argument, nullptr, option_version},
    {"lengths", no_argument, nullptr, option_lengths},
    {"output", required_argument, nullptr, option_output},
    {"keep-going", no_argument, nullptr, option_keep_going},
    {"mute", required_argument, nullptr, option_mute},
    {"solo", required_argument, nullptr, option_solo},
    {nullptr, 0, nullptr, 0},
};

const char *long_option_name(int code) {
    for (const option &o : long_options)
        if (o.val == code) return o.name;
    return "";
}

// An argument that begins with "-" and names no option: the message gives its
// name as written, without any "=value", shown as the error stream shows a
// file name (a file named like an option ends up here).
[[noreturn]] void unknown_option(const std::string &name) {
    std::fprintf(stderr, "%s: option `%s' not recognised.\n", program_name,
                 text_as_shown(stderr, name.c_str()).c_str());
    std::exit(1);
}

[[noreturn]] void unknown_long_option(const char *word) {
    const char *equals = std::strchr(word, '=');
    unknown_option(std::string(word, equals ? size_t(equals - word) : std::strlen(word)));
}

// With --lengths, " (m:ss)" for a track whose file stores its length: the whole
// track as it will play, song and fade, rounded down to the second.
void print_track_length(const tune_track &track) {
    int frames = play_lengths ? length_total_frames(track, fade_time) : 0;
    if (!frames) return;
    int seconds = frames / frames_per_second;
    std::printf(" (%d:%02d)", seconds / 60, seconds % 60);
}

// The voices named by a list of --mute or --solo, as sound_muted_voices'
// bits: any of a, b, c (the AY's channels) and beeper, separated by commas.
// A name that is none of them ends the program with its one line.
unsigned voice_list(const char *list) {
    static const struct {
        const char *name;
        unsigned voice;
    } voices[] = {{"a", voice_a}, {"b", voice_b}, {"c", voice_c}, {"beeper", voice_beeper}};
    unsigned found = 0;
    for (const char *item = list;;) {
        const char *comma = std::strchr(item, ',');
        const size_t length = comma ? size_t(comma - item) : std::strlen(item);
        unsigned voice = 0;
        for (const auto &v : voices)
            if (std::strlen(v.name) == length && std::strncmp(v.name, item, length) == 0) voice = v.voice;
        if (!voice) {
            const std::string name(item, length);
            std::fprintf(stderr, "%s: `%s' names no voice: the voices are a, b, c and beeper.\n", program_name,
                         text_as_shown(stderr, name.c_str()).c_str());
            std::exit(1);
        }
        found |= voice;
        if (!comma) return found;
        item = comma + 1;
    }
}

} // namespace

const char *path_file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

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
    play_lengths = 0;
    keep_going = 0;
    output_file = nullptr;
    sound_muted_voices = 0;
    file_names = nullptr;
    file_count = 0;
    optind = 0;   // glibc: start the next getopt scan from scratch
}

void options_set_program_name(const char *argv0) {
    program_name = path_file_name(argv0 ? argv0 : "zirpa");
}

void options_end_after_output(int status) {
    // fclose takes stdout off the list of streams that exit flushes.
    bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (std::fclose(stdout) != 0) written = false;
    if (!written) {
        std::fprintf(stderr, "%s: couldn't write to standard output.\n", program_name);
        std::exit(1);
    }
    std::exit(status);
}

void print_usage() {
    std::printf("%s " ZIRPA_VERSION "\n\n", program_name);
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

void print_long_usage() {
    print_usage();
    std::fputs("\t--help\t\tgive this help, with the long options.\n"
               "\t--version\tgive the version number.\n"
               "\t--lengths\tplay each track for the length stored in its file.\n"
               "\t--output FILE\twrite the sound to FILE (.wav, .flac or .ogg).\n"
               "\t--keep-going\tskip unreadable files; then the status at the end is 1.\n"
               "\t--mute LIST\tmute the voices in LIST, any of a, b, c (the AY's\n"
               "\t\t\tchannels) and beeper, separated by commas.\n"
               "\t--solo LIST\thear only the voices in LIST (as for --mute).\n",
               stdout);
}

void parse_command_line(int argc, char **argv) {
    opterr = 0;
    unsigned muted = 0, solo = 0;
    int c;
    // The leading '+' keeps glibc's getopt_long from permuting: the options, long
    // and short, end at the first file name, and everything after it is a file name.
    while ((c = getopt_long(argc, argv, "+A:BeF:hlmnNsSt:", long_options, nullptr)) != -1) {
        switch (c) {
        case 'A':
            stop_after = number_argument(optarg);
            if (stop_after < 1) stop_after = 0;
            if (stop_after >= 600) stop_after = 600;
            break;
        case 'B': abc_stereo = 1; break;
        case 'e': sixteen_bit = 0; break;
        case 'F':
            fade_time = number_argument(optarg);
            if (fade_time < 2) fade_time = 1;
            if (fade_time >= 20) fade_time = 20;
            break;
        case 'h':
            print_usage();
            options_end_after_output(0);
        case 'l': list_only = 1; break;
        case 'm': stereo = 0; break;
        case 'n': use_ui = 0; break;
        case 'N': narrow_stereo = 1; break;
        case 's':
            use_ui = 0;
            sound_to_stdout = 1;
            break;
        case 'S': beeper_pseudo_stereo = 1; break;
        case option_help:
            print_long_usage();
            options_end_after_output(0);
        case option_version:
            std::printf("%s " ZIRPA_VERSION "\n", program_name);
            options_end_after_output(0);
        case option_lengths: play_lengths = 1; break;
        case option_keep_going: keep_going = 1; break;
        case option_mute: muted |= voice_list(optarg); break;
        case option_solo: solo |= voice_list(optarg); break;
        case option_output:
            output_file = optarg;
            use_ui = 0;
            break;
        case 't':
            play_track = number_argument(optarg);
            if (play_track < 1)
                usage_error("error parsing an argument.\n"
                            " This should be a numerical value betwen 1 and num_tracks.");
            break;
        case '?':
            switch (optopt) {
            case 'A': usage_error("the `-A' option requires a stop-after time (in seconds).");
            case 'F': usage_error("the `-F' option requires a fade-out time (in seconds).");
            case 't': usage_error("the -t option requires a track number to play.");
            case 0: unknown_long_option(argv[optind - 1]);
            case option_output: usage_error("the `--output' option requires a file name.");
            case option_mute: usage_error("the `--mute' option requires a list of voices.");
            case option_solo: usage_error("the `--solo' option requires a list of voices.");
            case option_help: case option_version: case option_lengths: case option_keep_going:
                std::fprintf(stderr, "%s: the `--%s' option takes no value.\n", program_name,
                             long_option_name(optopt));
                std::exit(1);
            default: unknown_option(std::string(1, char(optopt)));
            }
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "%s: you must specify the file(s) to %s.\n", program_name,
                     list_only ? "list" : "play");
        std::exit(1);
    }
    file_names = argv + optind;
    file_count = argc - optind;
    sound_muted_voices = (muted | (solo ? voice_all & ~solo : 0)) & voice_all;
    if (output_file) {
        if (sound_to_stdout) usage_error("the `--output' option can't go with -s.");
        if (!outfile_format_of(output_file)) {
            std::fprintf(stderr, "%s: `%s' must end in .wav, .flac or .ogg.\n", program_name,
                         text_as_shown(stderr, output_file).c_str());
            std::exit(1);
        }
    }
}

int list_tunes() {
    tune_free();
    int failed = 0;
    for (int i = 0; i < file_count; i++) {
        if (!tune_load(file_names[i])) {
            std::fprintf(stderr, "%s: reading `%s' failed.\n", program_name,
                         text_as_shown(stderr, file_names[i]).c_str());
            failed++;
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
            std::printf("\t%3d - ", t + 1);
            text_write(stdout, reinterpret_cast<const char *>(tune.tracks[t].name));
            print_track_length(tune.tracks[t]);
            std::fputc('\n', stdout);
        }
        tune_free();
    }
    return failed;
}
