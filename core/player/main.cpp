// Program entry, shared unchanged by zirpa and gzirpa; each links its own
// front-end behind the frontend_* operations.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fatal.h"
#include "frontend.h"
#include "options.h"
#include "outfile.h"
#include "player.h"
#include "sound.h"
#include "text.h"
#include "tune.h"

namespace {

// A standard stream closed at start (zirpa 2>&-) would be the number the next
// open takes: the tune, the sound device or a sound file would become the
// error stream, and the announcements would be written into a WAV between its
// samples. Each closed one of descriptors 0, 1 and 2 gets /dev/null, opened
// for reading only: a read finds the end at once, and a write fails with
// EBADF just as on the closed descriptor, so output meant for a standard
// stream that was closed is still a failed write.
void main_hold_standard_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

bool main_reads_standard_input() {
    for (int i = 0; i < file_count; i++)
        if (tune_is_standard_input(file_names[i])) return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    main_hold_standard_streams();
    text_use_locale();
    options_set_program_name(argc > 0 ? argv[0] : nullptr);
    parse_command_line(argc, argv);
    if (list_only) {
        int failed = list_tunes();
        options_end_after_output(keep_going && failed ? 1 : 0);
    }
    if (sound_to_stdout && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: won't write raw samples to a terminal; redirect the output to a file or a pipe.\n",
                     program_name);
        std::exit(1);
    }
    // A tune on standard input is read before the front-end starts: neither a
    // window nor a panel in raw mode then waits on it.
    if (main_reads_standard_input()) tune_keep_standard_input();
    frontend_init(argc, argv);
    // Every name the run will write is known before the first track: two tracks
    // that would get the same file end the run before anything is written.
    if (output_file) {
        const std::string shared = outfile_shared_name(output_file, file_names, file_count, play_track != 0);
        if (!shared.empty()) {
            frontend_shutdown();
            fatal_exit("%s: `%s' gives two tracks the name `%s'; %s.\n", program_name,
                       text_as_shown(stderr, output_file).c_str(), text_as_shown(stderr, shared.c_str()).c_str(),
                       outfile_pattern_holds(output_file, 'f') ? "two tunes' file names give the same %f"
                                                               : "add %f to tell the files apart");
        }
    }
    if (!sound_open()) {
        frontend_shutdown();
        fatal_exit("%s: couldn't open sound device.\n", program_name);
    }
    player_run();
    if (sound_active) player_close_sound();
    frontend_shutdown();
    std::exit(files_failed ? 1 : 0);
}
