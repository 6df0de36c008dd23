// Placeholder until the audio output lands.
#include "dsp.h"

int dsp_fd = -1;

int dsp_open(int *, int *) { return 0; }
void dsp_close() {}
void dsp_write(const int16_t *, int) {}
