// The four operations every front-end offers the core. zirpa links the terminal
// front-end (panel or batch mode), gzirpa the window front-end.
#pragma once

extern bool display_valid;

void frontend_init(int argc, char **argv);
int frontend_poll();
void frontend_invalidate();
void frontend_shutdown();
