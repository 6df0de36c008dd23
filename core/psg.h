// The AY-3-8912 sound chip: three tone channels, noise and envelope, fed by a
// T-state stamped log of register writes and rendered one output sample at a time.
#pragma once
#include <cstdint>

struct psg_log_entry {
    uint64_t tstates;       // T-state of the write within its frame
    uint16_t sample_index;  // output sample at which it takes effect
    uint8_t reg;            // 0..14
    uint8_t value;
};

constexpr int psg_log_size = 8000;
extern psg_log_entry psg_log[psg_log_size];
extern int psg_log_count;
extern uint8_t psg_registers[16];
extern int psg_clock_step;  // chip clocks per output sample, 16.16

void psg_log_write(int reg, int value, uint64_t stamp);
void psg_reset_spectrum();
void psg_reset_cpc();
// Called by sound_open: the chip state that every opening of the output resets.
void psg_open();
void psg_index_log();
// Applies the writes due at sample l, advances the chip one sample and gives the
// values of channels A, B and C.
void psg_render_sample(int l, int out[3]);
// Ends a frame's rendering: empties the log of what was applied.
void psg_end_frame();
