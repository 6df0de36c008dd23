// The machine around the Z80 for the processor's own tests, linked into every
// tests/cpu_*_test program in place of the real controller and ports: frame
// ticks that are counted and can stop the run or pause it, ports that record
// every access, and tools to set up and compare whole processor states.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"

struct port_access {
    int high, low, value;
    uint64_t tstates;   // the clock at the access: an OUT's stamp, tstates at an IN
    bool operator==(const port_access &) const = default;
};

struct fake_machine {
    std::vector<uint64_t> tick_tstates;   // tstates at each call of player_frame_tick
    int stop_at_tick = 0;                 // this tick (1-based) returns 0; 0: never
    std::function<void(int tick)> on_tick;  // runs inside each tick, before its result
    std::vector<port_access> outs, ins;
    std::function<void(const port_access &)> on_out;  // runs inside port_out
    int in_value = 0xFF;                  // what port_in answers
};
extern fake_machine machine;

// Clears the machine, the memory and the clocks; frame_tstates = frame_length.
void machine_reset(uint64_t frame_length = 70938);

// Parses hex bytes like "DD 21 34 12" (spaces optional).
std::vector<uint8_t> hex_bytes(const std::string &text);
void poke(uint16_t address, const std::vector<uint8_t> &bytes);

// Register assignments like "A=12 F=C5 HL=8000 IX=1234 A'=01 IFF1=1 IM=3".
// Names: A F B C D E H L, their primed forms, AF BC DE HL AF' BC' DE' HL',
// IX IY SP PC I R IFF1 IFF2 IM PENDING. Memory bytes as "(8100)=55" are
// written to cpu_memory by apply_registers' caller through apply_memory.
void apply_registers(cpu_state &s, const std::string &settings);
void apply_memory(const std::string &settings);
// Checks the "(addr)=value" parts of the settings against cpu_memory.
::testing::AssertionResult memory_matches(const std::string &settings);

// Compares two whole states and names every field that differs.
::testing::AssertionResult same_state(const cpu_state &expected, const cpu_state &actual);

// The register values every instruction case starts from (PC = 0x8000,
// HL = 0x9000 and IX, IY, SP at 0xA000, 0xB000, 0xF000, pointing at free RAM).
cpu_state base_state();

// One instruction (or a short run) placed at 0x8000 and run until PC reaches
// the expected PC (by default just past the code). "after" names only what
// changes; R advances by the opcode fetches of one instruction unless "after"
// gives it. The T-states are those of the whole run.
struct instruction_case {
    const char *name;
    const char *code;
    const char *before;
    const char *after;
    uint64_t tstates;
};
void PrintTo(const instruction_case &c, std::ostream *os);
std::string case_name(const ::testing::TestParamInfo<instruction_case> &info);
void check_instruction(const instruction_case &c);
