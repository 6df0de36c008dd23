// gzirpa's window front-end: what its own files share beyond the
// front-end operations of frontend.h.
#pragma once

// The five button pictures, each an XPM of 13 strings: the header, black for
// the blank, transparent for the full stop, then ten rows (the last one wholly
// transparent).
extern const char *prev_xpm[13];
extern const char *play_xpm[13];
extern const char *pause_xpm[13];
extern const char *stop_xpm[13];
extern const char *next_xpm[13];

// Destroys whatever window the front-end made, without applying quit, and
// restores the module's start state, so that frontend_init can build a fresh
// window in the same process (for tests).
void window_reset();
