// The operations every front-end offers the core. zirpa links the terminal
// front-end (panel or batch mode), gzirpa the window front-end.
#pragma once

extern bool display_valid;

void frontend_init(int argc, char **argv);
int frontend_poll();
void frontend_invalidate();
void frontend_shutdown();
// Shows the line of a fatal error, already written to the error stream, where
// this front-end's user looks, and returns once the user has seen it. Called
// after frontend_shutdown, just before the program ends with status 1.
void frontend_show_error(const char *line);
// With --keep-going, the line of a file that could not be read and is skipped
// (it begins with the program name and ends in a line break); the run goes
// on. The line reaches the error stream, at once or, under a full screen,
// once the screen has been taken down, and is shown where this front-end's
// user looks.
void frontend_report(const char *line);
