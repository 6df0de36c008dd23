// The terminal front-end's two halves: the full-screen panel (use_ui set) and
// the batch tty mode. frontend.cpp dispatches the front-end operations between them.
#pragma once

void panel_init(int argc, char **argv);
int panel_poll();
void panel_shutdown();
// Shows a skipped file's line at the foot of the screen and keeps it for the
// error stream, which panel_shutdown writes once the screen is taken down.
void panel_report(const char *line);

void batch_init(int argc, char **argv);
int batch_poll();


// The progress line of --output on a terminal: drawn again when it is due, and
// erased before other lines go to the error stream.
void progress_poll();
void progress_clear();
