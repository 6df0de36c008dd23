// The terminal front-end: the front-end operations serve the full-screen panel when
// use_ui is set and the batch tty mode otherwise.
#include "frontend.h"

#include <cstdio>

#include "options.h"
#include "player.h"
#include "tty.h"

bool display_valid = false;

void frontend_init(int argc, char **argv) {
    if (use_ui) panel_init(argc, argv);
    else batch_init(argc, argv);
}

int frontend_poll() { return use_ui ? panel_poll() : batch_poll(); }

void frontend_invalidate() { display_valid = false; }

void frontend_shutdown() {
    if (use_ui) panel_shutdown();
    else progress_clear();
}

// The line on the error stream is all a terminal needs: the panel has been
// taken down before it.
void frontend_show_error(const char *) {}

// Under the panel the line waits for the screen to be taken down; the batch
// mode writes it at once, where the file's announcements would have been.
void frontend_report(const char *line) {
    if (use_ui) {
        panel_report(line);
        return;
    }
    progress_clear();
    std::fputs(line, stderr);
}
