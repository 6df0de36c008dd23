// The terminal front-end's two halves: the full-screen panel (use_ui set) and
// the batch tty mode. frontend.cpp dispatches the four operations between them.
#pragma once

void panel_init(int argc, char **argv);
int panel_poll();
void panel_shutdown();

void batch_init(int argc, char **argv);
int batch_poll();

