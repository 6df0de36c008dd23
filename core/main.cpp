// Program entry, shared unchanged by zirpa and gzirpa; each links its own
// front-end behind the frontend_* operations.
#include <unistd.h>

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

int main(int argc, char **argv) {
    text_use_locale();
    options_set_program_name(argc > 0 ? argv[0] : nullptr);
    parse_command_line(argc, argv);
    if (list_only) {
        list_tunes();
        std::exit(0);
    }
    if (sound_to_stdout && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: won't write raw samples to a terminal; redirect the output to a file or a pipe.\n",
                     program_name);
        std::exit(1);
    }
    frontend_init(argc, argv);
    // Every name the run will write is known before the first track: two tracks
    // that would get the same file end the run before anything is written.
    if (output_file) {
        const std::string shared = outfile_shared_name();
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
    std::exit(0);
}
