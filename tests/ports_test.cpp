// The machine's ports, fed OUT by OUT the way the Z80 core calls them. The AY
// chip, the beeper's batch of edges and the frame clock are replaced here by
// recorders: this program defines psg_log_write, psg_reset_cpc, the batch with
// its level and beeper_batch_full, and the two clocks itself, so the link takes
// the ports from the core and nothing else. The ports add an edge to the batch
// themselves (beeper_set_level is inline), and that is what is checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"
#include "ports.h"
#include "psg.h"
#include "sound.h"

uint64_t tstates = 0;
uint64_t frame_tstates = 70938;

namespace {

// One call out of the ports, as seen from the chip and the beeper.
struct call {
    enum kind_t { AY_WRITE, CPC_RESET, BEEPER, BATCH_FULL } kind;
    int a = 0, b = 0;          // AY: register and value; beeper: level
    uint64_t stamp = 0;        // the T-state stamp
    bool operator==(const call &) const = default;
};

std::vector<call> calls;

std::string describe(const call &c) {
    switch (c.kind) {
    case call::AY_WRITE:
        return "psg_log_write(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.stamp) + ")";
    case call::CPC_RESET: return "psg_reset_cpc()";
    case call::BEEPER: return "beeper edge to " + std::to_string(c.a) + " at " + std::to_string(c.stamp);
    case call::BATCH_FULL: return "beeper_batch_full(" + std::to_string(c.a) + ") at " + std::to_string(c.stamp);
    }
    return "?";
}

call ay(int reg, int value, uint64_t stamp) { return {call::AY_WRITE, reg, value, stamp}; }
call beeper(int level, uint64_t stamp) { return {call::BEEPER, level, 0, stamp}; }
call batch_full(int level, uint64_t stamp) { return {call::BATCH_FULL, level, 0, stamp}; }
const call cpc_reset = {call::CPC_RESET, 0, 0, 0};

constexpr int LOW = -10240, HIGH = 10240;

} // namespace

void psg_log_write(int reg, int value, uint64_t stamp) { calls.push_back(ay(reg, value, stamp)); }
void psg_reset_cpc() { calls.push_back(cpc_reset); }

int beeper_level = 0;
uint64_t beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_batch_room = beeper_batch_size;
void beeper_batch_full(int level) { calls.push_back(batch_full(level, tstates)); }

namespace {

// An OUT at T-state at, made as the Z80 core makes it: the clock is not in
// tstates during the call (which holds a value no stamp has here, so that a
// stamp taken from it shows), and what the call returns comes off the clock
// after it. The beeper's edges are noted as calls, in order with the rest.
void port_out_noting_edges(int high, int low, int value, uint64_t at) {
    const int before = beeper_batch_count;
    tstates = 999'999'999;
    const uint64_t taken = port_out(high, low, value, at);
    tstates = at - taken;
    for (int i = before; i < beeper_batch_count; i++) calls.push_back(beeper(beeper_level, beeper_batch[i]));
}

} // namespace

namespace {

// An OUT to port (high << 8 | low) with value, made with the clock at at.
struct out {
    int high, low, value;
    uint64_t at;
};

struct machine {
    int kind, ay_register, ppi_a;
    uint64_t frame_tstates, tstates;
};

struct port_case {
    const char *name;
    machine before;
    std::vector<out> outs;
    std::vector<call> expected_calls;
    machine after;
};

constexpr int U = MACHINE_UNDECIDED, SPECTRUM = MACHINE_SPECTRUM, CPC = MACHINE_CPC;
constexpr uint64_t SPEC_FRAME = 70938, CPC_FRAME = 80000;

const port_case port_cases[] = {
    {"Spectrum select then data", {U, 0, 0, SPEC_FRAME, 0}, {{0xFF, 0xFD, 7, 100}, {0xBF, 0xFD, 0x38, 1234}},
     {ay(7, 0x38, 1234)}, {SPECTRUM, 7, 0, SPEC_FRAME, 1234}},
    {"register select keeps the low four bits", {U, 0, 0, SPEC_FRAME, 0}, {{0xFF, 0xFD, 0xF9, 8}},
     {}, {SPECTRUM, 9, 0, SPEC_FRAME, 8}},
    {"data mirror 0xBEFD writes and leaves the machine undecided", {U, 5, 0, SPEC_FRAME, 0},
     {{0xBE, 0xFD, 0x55, 40}}, {ay(5, 0x55, 40)}, {U, 5, 0, SPEC_FRAME, 40}},
    {"data mirror 0x80FD", {U, 2, 0, SPEC_FRAME, 0}, {{0x80, 0xFD, 1, 40}}, {ay(2, 1, 40)},
     {U, 2, 0, SPEC_FRAME, 40}},
    {"select mirror 0xC0FD selects and leaves the machine undecided", {U, 0, 0, SPEC_FRAME, 0},
     {{0xC0, 0xFD, 0x23, 9}}, {}, {U, 3, 0, SPEC_FRAME, 9}},
    {"0x7FFD does nothing", {U, 4, 0, SPEC_FRAME, 0}, {{0x7F, 0xFD, 0x17, 9}, {0x3F, 0xFD, 0x17, 10}}, {},
     {U, 4, 0, SPEC_FRAME, 10}},
    {"0xFFFC is no AY port", {U, 4, 0, SPEC_FRAME, 0}, {{0xFF, 0xFC, 0x07, 9}, {0xBF, 0xFF, 0x07, 10}}, {},
     {U, 4, 0, SPEC_FRAME, 10}},
    {"beeper at 0x12FE, bit 4 set", {U, 0, 0, SPEC_FRAME, 0}, {{0x12, 0xFE, 0x17, 9}}, {beeper(LOW, 9)},
     {SPECTRUM, 0, 0, SPEC_FRAME, 9}},
    {"beeper, bit 4 clear", {U, 0, 0, SPEC_FRAME, 0}, {{0x12, 0xFE, 0x07, 9}, {0xF4, 0xFE, 0xEF, 10}},
     {beeper(HIGH, 9), beeper(HIGH, 10)}, {SPECTRUM, 0, 0, SPEC_FRAME, 10}},
    {"CPC: PPI A, select, PPI A, write", {U, 0, 0, SPEC_FRAME, 0},
     {{0xF4, 0x00, 7, 100}, {0xF6, 0x00, 0xC0, 200}, {0xF4, 0x12, 0x38, 300}, {0xF6, 0x34, 0x80, 400}},
     {cpc_reset, ay(7, 0x38, 400)}, {CPC, 7, 0x38, CPC_FRAME, 400}},
    {"CPC control bits 01 and 00 do nothing", {CPC, 3, 0x0A, CPC_FRAME, 0},
     {{0xF6, 0x00, 0x40, 10}, {0xF6, 0x00, 0x3F, 11}}, {}, {CPC, 3, 0x0A, CPC_FRAME, 11}},
    {"CPC port C before any port A while undecided", {U, 0, 0, SPEC_FRAME, 0}, {{0xF6, 0x00, 0x80, 50}},
     {ay(0, 0, 50)}, {U, 0, 0, SPEC_FRAME, 50}},
    {"switch late in a frame takes 80000 off", {U, 0, 0, SPEC_FRAME, 0}, {{0xF4, 0x00, 1, 80005}}, {cpc_reset},
     {CPC, 0, 1, CPC_FRAME, 5}},
    {"switch at exactly 80000 keeps the time", {U, 0, 0, SPEC_FRAME, 0}, {{0xF4, 0x00, 1, 80000}}, {cpc_reset},
     {CPC, 0, 1, CPC_FRAME, 80000}},
    {"0xF4FD selects through the mirror, then switches", {U, 0, 0, SPEC_FRAME, 0}, {{0xF4, 0xFD, 0x1A, 30}},
     {cpc_reset}, {CPC, 0x0A, 0x1A, CPC_FRAME, 30}},
    {"the CPC switches only once", {CPC, 0, 0, CPC_FRAME, 0}, {{0xF4, 0x00, 2, 90000}}, {},
     {CPC, 0, 2, CPC_FRAME, 90000}},
    {"once CPC, Spectrum ports change nothing", {CPC, 6, 0x11, CPC_FRAME, 0},
     {{0xFF, 0xFD, 1, 10}, {0xBF, 0xFD, 2, 20}, {0x00, 0xFE, 0x10, 30}, {0xBE, 0xFD, 3, 40}, {0xC0, 0xFD, 4, 50}},
     {}, {CPC, 6, 0x11, CPC_FRAME, 50}},
    {"once Spectrum, port A is not even stored", {SPECTRUM, 6, 0x11, SPEC_FRAME, 0},
     {{0xF4, 0x00, 0x22, 10}, {0xF6, 0x00, 0xC0, 20}, {0xF6, 0x00, 0x80, 30}}, {},
     {SPECTRUM, 6, 0x11, SPEC_FRAME, 30}},
    {"other ports do nothing", {U, 1, 2, SPEC_FRAME, 0},
     {{0xF5, 0x00, 0xC0, 1}, {0xF7, 0x00, 0x82, 2}, {0x00, 0x00, 0xFF, 3}, {0xFF, 0xFF, 0x80, 4}}, {},
     {U, 1, 2, SPEC_FRAME, 4}},
};

void set_machine(const machine &m) {
    port_reset();
    beeper_batch_count = 0;
    beeper_batch_room = beeper_batch_size;
    machine_kind = m.kind;
    port_ay_register = m.ay_register;
    port_ppi_a = m.ppi_a;
    frame_tstates = m.frame_tstates;
    tstates = m.tstates;
}

void expect_machine(const machine &want) {
    EXPECT_EQ(machine_kind, want.kind) << "machine_kind";
    EXPECT_EQ(port_ay_register, want.ay_register) << "port_ay_register";
    EXPECT_EQ(port_ppi_a, want.ppi_a) << "port_ppi_a";
    EXPECT_EQ(frame_tstates, want.frame_tstates) << "frame_tstates";
    EXPECT_EQ(tstates, want.tstates) << "tstates";
}

std::string describe(const std::vector<call> &cs) {
    std::string s;
    for (const call &c : cs) s += describe(c) + "\n";
    return s.empty() ? "(no calls)\n" : s;
}

TEST(Ports, OutDecoding) {
    for (const port_case &c : port_cases) {
        SCOPED_TRACE(c.name);
        set_machine(c.before);
        calls.clear();
        for (const out &o : c.outs) {
            beeper_level = 0;  // as after a reset: either level is an edge
            port_out_noting_edges(o.high, o.low, o.value, o.at);
        }
        EXPECT_EQ(describe(calls), describe(c.expected_calls));
        expect_machine(c.after);
    }
}

// Writes to port 0xFE in a row as an engine makes them: only a change of level
// is an edge, with the T-state of its OUT; a full batch, or a closed output
// (no room at all), hands the edge to beeper_batch_full instead.
TEST(Ports, BeeperWritesBecomeEdgesOnlyWhenTheLevelChanges) {
    struct write {
        int value;
        uint64_t at;
    };
    struct beeper_case {
        const char *name;
        int room, level_before;
        std::vector<write> writes;
        std::vector<call> expected_calls;
        int level_after;
    };
    const beeper_case cases[] = {
        {"from 0 a clear bit 4 rises, and repeats are no edges", beeper_batch_size, 0,
         {{0x07, 5}, {0x0F, 16}, {0xEF, 27}, {0x10, 38}, {0x18, 49}, {0x00, 60}},
         {beeper(HIGH, 5), beeper(LOW, 38), beeper(HIGH, 60)}, HIGH},
        {"the low level again is no edge", beeper_batch_size, LOW, {{0x10, 7}, {0xFF, 8}}, {}, LOW},
        {"the last entry of the batch, then a full batch", 2, HIGH, {{0x10, 100}, {0x00, 111}, {0x10, 122}},
         {beeper(LOW, 100), beeper(HIGH, 111), batch_full(LOW, 122)}, HIGH},
        {"a closed output has no room", 0, HIGH, {{0x10, 3}, {0x00, 4}, {0x10, 5}},
         {batch_full(LOW, 3), batch_full(LOW, 5)}, HIGH},
    };
    for (const beeper_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_machine({SPECTRUM, 0, 0, SPEC_FRAME, 0});
        beeper_batch_room = c.room;
        beeper_level = c.level_before;
        calls.clear();
        for (const write &w : c.writes) {
            port_out_noting_edges(0x00, 0xFE, w.value, w.at);
        }
        EXPECT_EQ(describe(calls), describe(c.expected_calls));
        EXPECT_EQ(beeper_level, c.level_after);
    }
}

// The writes the Z80 leaves out of the call: exactly those to a port with low
// byte 0xFE, once the machine is the Spectrum, whose bit 4 gives the level the
// beeper has (set: the low level, clear: the high one). For each of them the
// call itself makes no edge, no chip write and no change of machine, level or
// clock, so leaving it out is the same; the others are not left out.
TEST(Ports, AWriteThatChangesNothingIsTheBeepersLevelAgain) {
    struct quiet_case {
        int kind, low, value, level;
        bool changes_nothing;
    };
    const quiet_case cases[] = {
        {SPECTRUM, 0xFE, 0x10, LOW, true},   {SPECTRUM, 0xFE, 0xFF, LOW, true},
        {SPECTRUM, 0xFE, 0x00, HIGH, true},  {SPECTRUM, 0xFE, 0xEF, HIGH, true},
        {SPECTRUM, 0xFE, 0x10, HIGH, false}, {SPECTRUM, 0xFE, 0x00, LOW, false},
        {SPECTRUM, 0xFE, 0x10, 0, false},    {SPECTRUM, 0xFE, 0x00, 0, false},
        {U, 0xFE, 0x10, LOW, false},         {U, 0xFE, 0x00, HIGH, false},
        {CPC, 0xFE, 0x10, LOW, false},       {CPC, 0xFE, 0x00, HIGH, false},
        {SPECTRUM, 0xFD, 0x10, LOW, false},  {SPECTRUM, 0xFF, 0x00, HIGH, false},
        {SPECTRUM, 0x7E, 0x00, HIGH, false},
    };
    for (const quiet_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.low) + " " + std::to_string(c.value) + " " +
                     std::to_string(c.level));
        set_machine({c.kind, 3, 0x44, SPEC_FRAME, 0});
        beeper_level = c.level;
        EXPECT_EQ(port_out_changes_nothing(c.low, c.value), c.changes_nothing);
        if (!c.changes_nothing) continue;
        calls.clear();
        for (int room : {beeper_batch_size, 0}) {
            beeper_batch_room = room;
            port_out_noting_edges(0x12, c.low, c.value, 500);
            EXPECT_EQ(describe(calls), describe(std::vector<call>{}));
            EXPECT_EQ(beeper_batch_count, 0);
            EXPECT_EQ(beeper_level, c.level);
            expect_machine({c.kind, 3, 0x44, SPEC_FRAME, 500});
        }
    }
}

// The writes the Z80's loop takes in line (port_out_in_line) instead of the
// call: those to a port with low byte 0xFE, once the machine is the Spectrum,
// that repeat the beeper's level or change it while the batch has room. Each
// leaves the batch, the level and the machine exactly as the call leaves them,
// the call taking nothing off the clock; every other write is left to the
// call untouched. From every machine, port, value, level and room of the batch.
TEST(Ports, TheWritesTakenInLineAreThoseOfTheCall) {
    struct after {
        std::vector<call> calls;
        int level, count;
    };
    // One write from the start state through `way`, the edges noted as calls.
    auto make = [](int kind, int level, int count, int room, auto way) {
        set_machine({kind, 3, 0x44, kind == CPC ? CPC_FRAME : SPEC_FRAME, 0});
        beeper_level = level;
        beeper_batch_count = count;
        beeper_batch_room = room;
        calls.clear();
        const bool taken = way();
        for (int i = count; i < beeper_batch_count; i++) calls.push_back(beeper(beeper_level, beeper_batch[i]));
        return std::pair{taken, after{calls, beeper_level, beeper_batch_count}};
    };
    constexpr uint64_t at = 4321;
    int taken_count = 0;
    for (int kind : {U, SPECTRUM, CPC})
        for (int low : {0xFE, 0xFD, 0x7E})
            for (int value : {0x00, 0x10, 0xEF, 0xFF})
                for (int level : {LOW, HIGH, 0})
                    for (const auto &[count, room] : {std::pair{0, beeper_batch_size}, std::pair{7, 8},
                                                      std::pair{8, 8}, std::pair{0, 0}}) {
                        SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(low) + " " + std::to_string(value) +
                                     " " + std::to_string(level) + " " + std::to_string(count) + "/" +
                                     std::to_string(room));
                        const int new_level = value & 0x10 ? LOW : HIGH;
                        const bool in_line =
                            low == 0xFE && kind == SPECTRUM && (new_level == level || count < room);
                        const auto [taken, by_line] = make(kind, level, count, room, [&] {
                            tstates = 999'999'999;
                            return port_out_in_line(low, value, at);
                        });
                        EXPECT_EQ(taken, in_line);
                        if (taken) {
                            taken_count++;
                            const auto [took_nothing, by_call] = make(kind, level, count, room, [&] {
                                tstates = 999'999'999;
                                const uint64_t took = port_out(0x12, low, value, at);
                                tstates = at - took;
                                return took == 0;
                            });
                            EXPECT_TRUE(took_nothing);
                            EXPECT_EQ(describe(by_line.calls), describe(by_call.calls));
                            EXPECT_EQ(by_line.level, by_call.level);
                            EXPECT_EQ(by_line.count, by_call.count);
                            expect_machine({kind, 3, 0x44, SPEC_FRAME, at});
                        } else {
                            EXPECT_EQ(describe(by_line.calls), describe(std::vector<call>{}));
                            EXPECT_EQ(by_line.level, level);
                            EXPECT_EQ(by_line.count, count);
                            expect_machine({kind, 3, 0x44, kind == CPC ? CPC_FRAME : SPEC_FRAME, 999'999'999});
                        }
                    }
    // Of the Spectrum's beeper writes (4 values by 3 levels), the 4 repeats
    // of a level with every room of the 4, and the 8 edges with 2 of them.
    EXPECT_EQ(taken_count, 4 * 4 + 8 * 2);
}

TEST(Ports, ResetRestoresTheStartState) {
    machine_kind = MACHINE_CPC;
    port_ay_register = 9;
    port_ppi_a = 0x77;
    port_reset();
    EXPECT_EQ(machine_kind, MACHINE_UNDECIDED);
    EXPECT_EQ(port_ay_register, 0);
    EXPECT_EQ(port_ppi_a, 0);
}

TEST(Ports, EveryInGives0xFF) {
    set_machine({CPC, 5, 0x33, CPC_FRAME, 77});
    calls.clear();
    for (int high : {0x00, 0x12, 0xBF, 0xF4, 0xF6, 0xFF})
        for (int low : {0x00, 0xFD, 0xFE, 0xFF}) EXPECT_EQ(port_in(high, low), 0xFF) << high << ":" << low;
    EXPECT_TRUE(calls.empty());
    expect_machine({CPC, 5, 0x33, CPC_FRAME, 77});
}

} // namespace
