// Placeholder until the AY chip lands.
#include "psg.h"

psg_log_entry psg_log[psg_log_size];
int psg_log_count = 0;
uint8_t psg_registers[16];
int psg_clock_step = 0;

void psg_log_write(int, int, uint64_t) {}
void psg_reset_spectrum() {}
void psg_reset_cpc() {}
void psg_open() {}
void psg_index_log() {}
void psg_render_sample(int, int out[3]) { out[0] = out[1] = out[2] = 0; }
void psg_end_frame() { psg_log_count = 0; }
