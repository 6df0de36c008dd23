// Audio output: the OSS device /dev/dsp, the ALSA default device when there is
// no /dev/dsp, or standard output with -s. Writes block; that paces the program.
#pragma once
#include <cstdint>

extern int dsp_fd;

int dsp_open(int *rate, int *is_stereo);
void dsp_close();
void dsp_write(const int16_t *data, int count);
// Closes the output if it is open and forgets everything the last open settled.
void dsp_reset();
