// The run loop around the instructions: the start state of a track, frame
// ends with their ticks, the one pending frame interrupt and its acceptance in
// each mode, HALT, the EI delay, pauses and the stop of a run.
#include <string>

#include "case_name.h"
#include "cpu_machine.h"
#include "player.h"
#include "run.h"

namespace {

using test_cases::PrintTo;

constexpr uint64_t frame = 70938;

class Frames : public ::testing::Test {
protected:
    void SetUp() override { machine_reset(frame); }
};

// The track's registers start from its song data record (hi 0x12, lo 0x34)
// and points record (SP 0xF000). The code at 0 stores them all and halts with
// interrupts off; the second frame tick ends the run.
TEST_F(Frames, TrackStartState) {
    const auto code = assemble_z80(R"(
        org 0
        ld (9000h),sp   ; 20 T, R 2
        push af         ; 11 T each, R 1 each
        push bc
        push de
        push hl
        push ix         ; 15 T each, R 2 each
        push iy
        ex af,af'       ; 4 T
        exx             ; 4 T
        push af
        push bc
        push de
        push hl         ; R now 16
        ld a,i          ; 9 T, R 18
        ld (9002h),a    ; 13 T, R 19
        ld a,r          ; 9 T, A = 21 (0x15)
        ld (9003h),a    ; 13 T, R 22
        halt            ; reached after 190 T
        ds 38h - $
        ld a,1          ; an interrupt would mark it
        ld (9004h),a
        halt
    )");
    poke(0, std::vector<uint8_t>(code.begin(), code.end()));
    machine.stop_at_tick = 2;
    const uint8_t song_data[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    const uint8_t points[6] = {0xF0, 0x00};
    tstates = 12345;
    cpu_run_track(song_data, points);

    EXPECT_EQ(0x00, cpu_memory[0x9000]);
    EXPECT_EQ(0xF0, cpu_memory[0x9001]);
    EXPECT_EQ(0x00, cpu_memory[0x9002]) << "I";
    EXPECT_EQ(0x15, cpu_memory[0x9003]) << "R";
    // AF BC DE HL IX IY AF' BC' DE' HL', each pushed high byte first.
    for (int k = 0; k < 10; k++) {
        EXPECT_EQ(0x12, cpu_memory[0xEFFF - 2 * k]) << "pair " << k;
        EXPECT_EQ(0x34, cpu_memory[0xEFFE - 2 * k]) << "pair " << k;
    }
    EXPECT_EQ(0x00, cpu_memory[0x9004]) << "interrupts start disabled";
    // tstates began at 0: the HALT passes from 190 end exactly at the frame;
    // then 17735 passes from 0 overshoot the next by 2.
    EXPECT_EQ((std::vector<uint64_t>{frame, frame + 2}), machine.tick_tstates);
}

struct run_result_t {
    cpu_state state;
    uint64_t used;
};

run_result_t run_from(const std::string &regs, uint64_t max, int32_t stop_pc) {
    cpu_state s = base_state();
    apply_registers(s, regs);
    run_result_t r;
    r.state = cpu_run_state(s, max, stop_pc, &r.used);
    return r;
}

TEST_F(Frames, TstatesEqualToFrameLengthEndsTheFrame) {
    poke(0x8000, hex_bytes("00 00"));
    tstates = frame - 4;
    auto r = run_from("", 100, 0x8002);
    EXPECT_EQ((std::vector<uint64_t>{frame}), machine.tick_tstates);
    EXPECT_EQ(4u, tstates);
    EXPECT_EQ(1, r.state.interrupt_pending);
    EXPECT_EQ(8u, r.used);
}

TEST_F(Frames, OneShortOfTheFrameLengthRunsOn) {
    poke(0x8000, hex_bytes("00"));
    tstates = frame - 5;
    auto r = run_from("", 100, 0x8001);
    EXPECT_TRUE(machine.tick_tstates.empty());
    EXPECT_EQ(frame - 1, tstates);
    EXPECT_EQ(0, r.state.interrupt_pending);
}

TEST_F(Frames, ExcessCarriesIntoTheNextFrame) {
    poke(0x8000, hex_bytes("CD 00 90 00"));   // CALL 9000h: 17 T
    apply_memory("(9000)=00");
    tstates = frame - 1;
    run_from("", 100, 0x9001);
    EXPECT_EQ((std::vector<uint64_t>{frame + 16}), machine.tick_tstates);
    EXPECT_EQ(16u + 4, tstates);
}

// IM 1 (code 2) from a HALT at 0x8000: 17735 passes reach 70940, the frame
// ends, one more pass (4 T) and the acceptance (12 T). R: 17736 advances.
TEST_F(Frames, InterruptDuringHaltReturnsAfterIt) {
    poke(0x8000, hex_bytes("76"));
    auto r = run_from("IFF1=1 IFF2=1 IM=2", 1'000'000, 0x0038);
    cpu_state want = base_state();
    apply_registers(want, "IM=2 PC=0038 SP=EFFE R=48");   // 17736 mod 128 = 0x48
    EXPECT_TRUE(same_state(want, r.state));
    EXPECT_EQ(0x80, cpu_memory[0xEFFF]);
    EXPECT_EQ(0x01, cpu_memory[0xEFFE]);
    EXPECT_EQ((std::vector<uint64_t>{frame + 2}), machine.tick_tstates);
    EXPECT_EQ(2u + 4 + 12, tstates);
    EXPECT_EQ(frame + 18, r.used);
}

// A halted processor with interrupts off still sees every frame end.
TEST_F(Frames, HaltWithInterruptsOffKeepsTicking) {
    poke(0x8000, hex_bytes("76"));
    machine.stop_at_tick = 3;
    auto r = run_from("", UINT64_MAX, -1);
    EXPECT_EQ((std::vector<uint64_t>{frame + 2, frame, frame + 2}), machine.tick_tstates);
    cpu_state want = base_state();
    apply_registers(want, "R=54 PENDING=1");   // 17735 + 17734 + 17735 passes = 53204
    EXPECT_TRUE(same_state(want, r.state));
    EXPECT_EQ(frame + 2, tstates);
}

// The jump ahead over HALT passes stops where single passes would stop.
TEST_F(Frames, HaltPassesStopAtTheRunLimit) {
    poke(0x8000, hex_bytes("76"));
    auto r = run_from("", 10, -1);
    EXPECT_EQ(12u, r.used);
    EXPECT_EQ(3, r.state.r);
    EXPECT_EQ(0x8000, r.state.pc);
}

TEST_F(Frames, PendingHaltWithInterruptsOnMakesOnePass) {
    poke(0x8000, hex_bytes("76"));
    auto r = run_from("IFF1=1 IFF2=1 IM=1 PENDING=1", 1000, 0x0038);
    EXPECT_EQ(4u + 12, r.used);
    EXPECT_EQ(1, r.state.r);
    EXPECT_EQ(0x01, cpu_memory[0xEFFE]);
}

struct acceptance_case {
    const char *name;
    const char *regs;
    const char *memory;
    uint16_t target;
    uint64_t tstates;   // NOP + acceptance
};

class Acceptance : public ::testing::TestWithParam<acceptance_case> {};

TEST_P(Acceptance, AfterTheInstruction) {
    const acceptance_case &c = GetParam();
    machine_reset(frame);
    poke(0x8000, hex_bytes("00"));
    apply_memory(c.memory);
    cpu_state s = base_state();
    apply_registers(s, c.regs);
    apply_registers(s, "IFF1=1 IFF2=1 PENDING=1");
    uint64_t used;
    cpu_state got = cpu_run_state(s, 1000, c.target, &used);
    EXPECT_EQ(c.target, got.pc);
    EXPECT_EQ(c.tstates, used);
    EXPECT_EQ(0, got.iff1);
    EXPECT_EQ(0, got.iff2);
    EXPECT_EQ(0, got.interrupt_pending);
    EXPECT_EQ(0xEFFE, got.sp);
    EXPECT_EQ(0x80, cpu_memory[0xEFFF]);
    EXPECT_EQ(0x01, cpu_memory[0xEFFE]);
    EXPECT_EQ(1, got.r);   // the acceptance itself doesn't advance R
}

INSTANTIATE_TEST_SUITE_P(Cpu, Acceptance, ::testing::Values(
    acceptance_case{"IM_0_is_RST_38", "IM=0", "", 0x0038, 4 + 12},
    acceptance_case{"IM_0_1_code", "IM=1", "", 0x0038, 4 + 12},
    acceptance_case{"IM_1", "IM=2", "", 0x0038, 4 + 12},
    acceptance_case{"IM_2_vector", "IM=3 I=90", "(90FF)=34 (9100)=12", 0x1234, 4 + 18},
    acceptance_case{"IM_2_vector_wraps_at_FFFF", "IM=3 I=FF", "(FFFF)=34 (0000)=12", 0x1234, 4 + 18}
), [](const auto &info) { return std::string(info.param.name); });

// With interrupts off across many frame ends, one interrupt stays pending and
// is taken once after EI and the instruction after it. The handler counts and
// returns without EI, so later frames find IFF1 off again.
TEST_F(Frames, PendingAcrossFramesTakenOnceAfterEi) {
    machine_reset(1000);
    const auto code = assemble_z80(R"(
        org 38h
        ld hl,9000h
        inc (hl)
        ret
        org 8000h
        di
        ld b,0
wait:   djnz wait       ; 255 * 13 + 8 = 3323 T: three frame ends
        ei
        nop
after:  nop
        jr after
    )");
    poke(0x0038, std::vector<uint8_t>(code.begin(), code.begin() + 6));
    poke(0x8000, std::vector<uint8_t>(code.begin() + (0x8000 - 0x38), code.end()));
    machine.stop_at_tick = 20;
    auto r = run_from("", UINT64_MAX, -1);
    EXPECT_EQ(1, cpu_memory[0x9000]) << "interrupts taken";
    EXPECT_EQ(0x80, cpu_memory[0xEFFF]);
    EXPECT_EQ(0x07, cpu_memory[0xEFFE]) << "return address is the second NOP";
    EXPECT_EQ(1, r.state.interrupt_pending);
    EXPECT_EQ(0, r.state.iff1);
}

struct ei_case {
    const char *name;
    const char *code;
    uint16_t return_address;
    uint64_t tstates;
};

class EiDelay : public ::testing::TestWithParam<ei_case> {};

TEST_P(EiDelay, AcceptsAfterTheFollowingInstruction) {
    const ei_case &c = GetParam();
    machine_reset(frame);
    poke(0x8000, hex_bytes(c.code));
    cpu_state s = base_state();
    apply_registers(s, "IM=2 PENDING=1");
    uint64_t used;
    cpu_state got = cpu_run_state(s, 1000, 0x0038, &used);
    EXPECT_EQ(0x0038, got.pc);
    EXPECT_EQ(c.return_address, cpu_memory[0xEFFE] | cpu_memory[0xEFFF] << 8);
    EXPECT_EQ(c.tstates, used);
}

INSTANTIATE_TEST_SUITE_P(Cpu, EiDelay, ::testing::Values(
    ei_case{"EI_NOP", "FB 00 00", 0x8002, 4 + 4 + 12},
    ei_case{"run_of_EIs", "FB FB FB 00 00", 0x8004, 3 * 4 + 4 + 12},
    ei_case{"EI_then_prefixed", "FB DD 21 34 12 00", 0x8005, 4 + 14 + 12},
    ei_case{"EI_then_DI_blocks", "FB F3 FB 00", 0x8004, 3 * 4 + 4 + 12}
), [](const auto &info) { return std::string(info.param.name); });

TEST_F(Frames, DiKeepsTheRequestPending) {
    poke(0x8000, hex_bytes("F3 00"));
    auto r = run_from("IFF1=1 IFF2=1 IM=2 PENDING=1", 1000, 0x8002);
    EXPECT_EQ(0x8002, r.state.pc);
    EXPECT_EQ(1, r.state.interrupt_pending);
}

// DD at the last T-states of a frame: the tick comes before the opcode, the
// interrupt only after the whole LD IX,nn.
TEST_F(Frames, FrameEndsBetweenPrefixAndOpcode) {
    poke(0x8000, hex_bytes("DD 21 34 12"));
    tstates = frame - 4;
    auto r = run_from("IFF1=1 IFF2=1 IM=2", 1000, 0x0038);
    EXPECT_EQ((std::vector<uint64_t>{frame}), machine.tick_tstates);
    EXPECT_EQ(0x1234, r.state.ix);
    EXPECT_EQ(0x04, cpu_memory[0xEFFE]);
    EXPECT_EQ(0x80, cpu_memory[0xEFFF]);
    EXPECT_EQ(10u + 12, tstates);
}

TEST_F(Frames, TickReturningZeroStopsAtOnce) {
    poke(0x8000, hex_bytes("00 00 00"));
    tstates = frame - 4;
    machine.stop_at_tick = 1;
    auto r = run_from("", 1000, -1);
    EXPECT_EQ(0x8001, r.state.pc);
    EXPECT_EQ(1, r.state.r);
    EXPECT_EQ(frame, tstates);
    EXPECT_EQ(0, r.state.interrupt_pending);
}

// The pause tests' start: two NOPs at 0x8000, the first ending the frame,
// and the player paused.
void start_paused_before_frame_end() {
    poke(0x8000, hex_bytes("00 00"));
    tstates = frame - 4;
    paused = 1;
}

TEST_F(Frames, PauseOnlyTicksUntilResumed) {
    start_paused_before_frame_end();
    machine.on_tick = [](int n) {
        if (n == 3) paused = 0;
    };
    auto r = run_from("", 1000, 0x8002);
    EXPECT_EQ((std::vector<uint64_t>{frame, frame, frame}), machine.tick_tstates);
    EXPECT_EQ(4u, tstates);
    EXPECT_EQ(1, r.state.interrupt_pending);
    EXPECT_EQ(8u, r.used);   // the paused ticks take no time of the run
}

TEST_F(Frames, StopDuringPauseRunsNothingMore) {
    start_paused_before_frame_end();
    machine.stop_at_tick = 5;
    auto r = run_from("", 1000, -1);
    EXPECT_EQ(5u, machine.tick_tstates.size());
    EXPECT_EQ(0x8001, r.state.pc);
    EXPECT_EQ(frame, tstates);
}

TEST_F(Frames, PauseEndsWhenPlayingIsCleared) {
    start_paused_before_frame_end();
    machine.on_tick = [](int n) {
        if (n == 2) playing = 0;
    };
    run_from("", 1000, 0x8002);
    EXPECT_EQ(2u, machine.tick_tstates.size());
}

// A port call may change the clock (the switch to the CPC): the core goes on
// from the values the call left.
TEST_F(Frames, PortCallMayLengthenTheFrame) {
    poke(0x8000, hex_bytes("ED 79 00 00"));
    tstates = frame - 10;
    machine.on_out = [](const port_access &) { frame_tstates = 80000; };
    run_from("", 1000, 0x8004);
    EXPECT_TRUE(machine.tick_tstates.empty());
    EXPECT_EQ(frame + 10, tstates);
}

TEST_F(Frames, PortCallMayLowerTheClock) {
    poke(0x8000, hex_bytes("D3 F4 00"));
    tstates = 100;
    machine.on_out = [](const port_access &) { tstates = 5; };
    auto r = run_from("", 1000, 0x8003);
    EXPECT_EQ(5u + 4, tstates);
    EXPECT_EQ(11u + 4, r.used);
}

// The run's count goes on over a frame end and a lowered clock alike, so that
// a T-state stop falls where it would without either: NOP at the frame's last
// 4 T, the frame end, NOP, OUT (F4h),A (11 T, the clock from 15 down to 5),
// NOP make 23 T, and the stop at 23 T comes after them at 0x8005.
TEST_F(Frames, RunCountGoesOnOverAFrameEndAndALoweredClock) {
    poke(0x8000, hex_bytes("00 00 D3 F4 00"));
    tstates = frame - 4;
    machine.on_out = [](const port_access &) { tstates = 5; };
    auto r = run_from("", 23, -1);
    EXPECT_EQ((std::vector<uint64_t>{frame}), machine.tick_tstates);
    ASSERT_EQ(1u, machine.outs.size());
    EXPECT_EQ(15u, machine.outs[0].tstates);
    EXPECT_EQ(0x8005, r.state.pc);
    EXPECT_EQ(23u, r.used);
    EXPECT_EQ(9u, tstates);
}

TEST_F(Frames, StopPcAtTheStartRunsNothing) {
    poke(0x8000, hex_bytes("00"));
    uint64_t used = 99;
    cpu_state got = cpu_run_state(base_state(), 1000, 0x8000, &used);
    EXPECT_TRUE(same_state(base_state(), got));
    EXPECT_EQ(0u, used);
}

// The player's loop after a port call that lengthens the frame, as the switch
// to the CPC does: OUT (F4h),A ends at 11 T and JR $ passes take 12 T, so the
// first boundary at or past 80000 is 11 + 6666 * 12 = 80003; the next frame
// starts at 3 and ends at 3 + 6667 * 12 = 80007.
TEST_F(Frames, PlayerLoopRunsToALengthenedFrame) {
    poke(0, hex_bytes("D3 F4 18 FE"));
    machine.on_out = [](const port_access &) { frame_tstates = 80000; };
    machine.stop_at_tick = 2;
    const uint8_t song_data[14] = {};
    const uint8_t points[6] = {0xF0, 0x00};
    cpu_run_track(song_data, points);
    ASSERT_EQ(1u, machine.outs.size());
    EXPECT_EQ(11u, machine.outs[0].tstates);
    EXPECT_EQ((std::vector<uint64_t>{80003, 80007}), machine.tick_tstates);
}

// Frames far longer than a machine's: 100,000,000 T-states of NOPs from 0x8000
// (memory is clear) or of one HALT are 25,000,000 fetches, which leave R at
// 25,000,000 mod 128 = 0x40; the NOPs end at 0x8000 + 25,000,000 mod 65536 =
// 0xF840.
TEST_F(Frames, LongFramesCountTheClockAndR) {
    for (const bool halt : {false, true}) {
        machine_reset(100'000'000);
        if (halt) poke(0x8000, hex_bytes("76"));
        machine.stop_at_tick = 1;
        auto r = run_from("", 200'000'000, -1);
        cpu_state want = base_state();
        apply_registers(want, halt ? "R=40" : "PC=F840 R=40");
        EXPECT_TRUE(same_state(want, r.state)) << (halt ? "HALT" : "NOPs");
        EXPECT_EQ((std::vector<uint64_t>{100'000'000}), machine.tick_tstates);
        EXPECT_EQ(100'000'000u, r.used);
    }
}

} // namespace
