// The Z80 processor that runs a track's own player code, with exact T-states,
// no contention, flat 64 KiB RAM, and the machine's frame interrupt.
#pragma once
#include <array>
#include <cstdint>

extern uint8_t cpu_memory[65536];
extern uint64_t tstates;        // T-states elapsed in the current frame
extern uint64_t frame_tstates;  // spectrum_frame_tstates or cpc_frame_tstates
extern const std::array<uint8_t, 256> parity_table; // 0x04 for even parity
// 1 (the default): idle loops (DJNZ to itself, and the counted loops: DEC r,
// or DEC rr / LD A,r / OR r' with compares and branches out between, closed
// by JR NZ or JP NZ) run ahead in one step, and LDIR and LDDR make their
// passes without leaving the instruction, with the same result as pass by
// pass; 0: every pass is executed as an instruction of its own. Read when a
// run starts.
extern int cpu_skip_idle_loops;
// The passes of DJNZ to itself and of the counted loops that were run ahead
// in one step since cpu_reset, for tests and tools.
extern uint64_t cpu_closed_form_passes;

// Sets the registers from the track's song data and points records and runs the
// track from 0x0000 until player_frame_tick returns 0.
void cpu_run_track(const uint8_t *song_data, const uint8_t *points);

// Full processor state, for tests and tools that start the Z80 anywhere.
struct cpu_state {
    uint8_t a, f, b, c, d, e, h, l;
    uint8_t a_, f_, b_, c_, d_, e_, h_, l_;   // alternate set
    uint16_t ix, iy, sp, pc;
    uint8_t i;
    uint8_t r;              // bit 7 as stored by LD R,A; low 7 bits the counter
    uint8_t iff1, iff2;
    uint8_t im;             // 0 = IM 0, 1 = ED 4E/6E mode, 2 = IM 1, 3 = IM 2
    uint8_t interrupt_pending;
};

// Runs the same loop as cpu_run_track from a given state and from the current
// value of tstates, with frame ends and player_frame_tick as usual, until PC is
// stop_pc at an instruction boundary (stop_pc < 0: no PC stop), at least
// max_tstates T-states have passed (counted over frame ends), or
// player_frame_tick returns 0. Both stops are tested before each instruction,
// so a start state whose PC is stop_pc runs nothing. Returns the final state;
// the T-states used go to *tstates_used when it is given. (A tick that stops
// the run between a DD/FD prefix and its opcode leaves PC after the prefix;
// the state does not keep the prefix.) A port call that lowers tstates (the
// switch to the CPC) counts the difference as used, like a frame end.
cpu_state cpu_run_state(const cpu_state &start, uint64_t max_tstates, int32_t stop_pc,
                        uint64_t *tstates_used = nullptr);

// Clears the memory and the clocks (tstates 0, frame_tstates the Spectrum's
// frame) and turns the idle loops' closed form back on, its count of passes
// at 0.
void cpu_reset();
