// Idle loops in closed form: DJNZ to itself and the counted loops (DEC r, or
// DEC rr / LD A,r / OR r' with compares of A and branches out between them,
// closed by JR NZ or JP NZ) are run ahead in one step, and LDIR and LDDR make
// their passes without leaving the instruction. The same programs run with
// the step (cpu_skip_idle_loops = 1) and pass by pass (0) must end in the same
// registers, T-states, R and memory, with the same port writes at the same
// stamps and the same frame ticks, whichever stop falls inside a loop: a frame
// end, an interrupt accepted, or the test entry's T-state and PC stops. A few
// runs are also worked out by hand.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cpu_machine.h"
#include "run.h"

namespace {

// Everything a run leaves behind that the two ways must share.
struct outcome {
    cpu_state state;
    uint64_t used, end_tstates;
    std::vector<port_access> outs;
    std::vector<uint64_t> ticks;
    std::vector<uint8_t> memory;
    uint64_t closed_form_passes;   // cpu_closed_form_passes at the end
};

struct run_setup {
    std::vector<unsigned char> code;   // at 0x8000
    std::string registers;             // over base_state(), PC = 8000
    uint64_t frame_length = 70938;
    uint64_t max_tstates = 10'000'000;
    int32_t stop_pc = -1;
    int stop_at_tick = 0;
};

outcome run_once(const run_setup &setup, int skip) {
    machine_reset(setup.frame_length);
    machine.stop_at_tick = setup.stop_at_tick;
    // The IM 1 answer of a track's start-up page: EI, RET at 0x0038.
    cpu_memory[0x38] = 0xFB;
    cpu_memory[0x39] = 0xC9;
    poke(0x8000, std::vector<uint8_t>(setup.code.begin(), setup.code.end()));
    cpu_state start = base_state();
    apply_registers(start, setup.registers);
    cpu_skip_idle_loops = skip;   // machine_reset turns it back on
    outcome o;
    o.state = cpu_run_state(start, setup.max_tstates, setup.stop_pc, &o.used);
    o.end_tstates = tstates;
    o.outs = machine.outs;
    o.ticks = machine.tick_tstates;
    o.memory.assign(cpu_memory, cpu_memory + 65536);
    o.closed_form_passes = cpu_closed_form_passes;
    return o;
}

// Runs the setup both ways and compares everything; returns the outcome with
// the loops in closed form.
outcome run_both(const run_setup &setup, const std::string &what) {
    const outcome plain = run_once(setup, 0);
    const outcome fast = run_once(setup, 1);
    EXPECT_TRUE(same_state(plain.state, fast.state)) << what;
    EXPECT_EQ(plain.used, fast.used) << what;
    EXPECT_EQ(plain.end_tstates, fast.end_tstates) << what;
    EXPECT_EQ(plain.outs, fast.outs) << what << ": port writes and their stamps";
    EXPECT_EQ(plain.ticks, fast.ticks) << what << ": frame ticks";
    EXPECT_TRUE(plain.memory == fast.memory) << what << ": memory";
    EXPECT_EQ(0u, plain.closed_form_passes) << what << ": pass by pass";
    return fast;
}

// DJNZ $ waits between speaker writes: the first wait from B of the start
// state, the others from E, C times in all.
const char *const djnz_waits = R"(
        org 8000h
wait:   out (0FEh),a
        djnz $
        ld b,e
        xor 10h
        dec c
        jr nz,wait
        out (0FEh),a
done:   jr done
)";

// The counted spin on each pair and in both orders of LD and OR, with a port
// write before each so that its stamp shows where each spin ended.
const char *const counted_spins = R"(
        org 8000h
        out (0FEh),a
bc_spin:
        dec bc
        ld a,b
        or c
        jr nz,bc_spin
        out (0FEh),a
de_spin:
        dec de
        ld a,e
        or d
        jr nz,de_spin
        out (0FEh),a
hl_spin:
        dec hl
        ld a,h
        or l
        jr nz,hl_spin
        out (0FEh),a
        ld bc,300h
bc_again:
        dec bc
        ld a,c
        or b
        jr nz,bc_again
        out (0FEh),a
done:   jr done
)";

// The counted loops that real tunes wait in, one after the other, each with a
// port write after it: DEC C / JR NZ,$-1; DEC H / JP NZ,$-1 and DEC H /
// JR NZ,$-1; DEC DE / LD A,D / OR E / JR NZ; DEC A / JP NZ,$-1; DEC BC / LD
// A,C / CP n / JR Z,out / OR B / JR NZ, and a loop on HL with two compares
// whose branches are JP. Each counter starts where the start state or the
// loop before left it.
const char *const counted_loops = R"(
        org 8000h
        out (0FEh),a
c_loop: dec c
        jr nz,c_loop
        out (0FEh),a
h_jp:   dec h
        jp nz,h_jp
        out (0FEh),a
h_jr:   dec h
        jr nz,h_jr
        out (0FEh),a
de_spin:
        dec de
        ld a,d
        or e
        jr nz,de_spin
        out (0FEh),a
a_loop: dec a
        jp nz,a_loop
        out (0FEh),a
bc_cp:  dec bc
        ld a,c
        cp 10h
        jr z,bc_out
        or b
        jr nz,bc_cp
bc_out: out (0FEh),a
hl_cp:  dec hl
        ld a,l
        cp 0C0h
        jp nc,hl_out
        cp 3
        jp z,hl_out
        or h
        jp nz,hl_cp
hl_out: out (0FEh),a
done:   jr done
)";

// Loops that look like the idle ones but are not, and must run pass by pass:
// a spin that tests one half twice, one whose LD names a register outside the
// pair, a DJNZ that jumps over a NOP and a spin on IX. Last a real spin
// entered in its middle, whose first jump back follows flags made elsewhere.
const char *const look_alikes = R"(
        org 8000h
        ld bc,0180h
half:   dec bc
        ld a,b
        or b
        jr nz,half
        out (0FEh),a
        ld d,0
other:  dec bc
        ld a,d
        or c
        jr nz,other
        out (0FEh),a
        ld b,40
nop_loop:
        nop
        djnz nop_loop
        out (0FEh),a
        ld ix,0100h
ix_spin:
        dec ix
        ld a,ixh
        or ixl
        jr nz,ix_spin
        out (0FEh),a
        ld e,3
        or 1
        jr nz,into
de_spin:
        dec de
        ld a,d
into:   or e
        jr nz,de_spin
        out (0FEh),a
done:   jr done
)";

// Block copies up and down, then copies that overwrite their own instruction
// in the middle: an LDIR whose DE reaches its ED byte (NOP from then on, and
// B0, OR B, after it) and an LDDR whose DE comes down onto its B8 (ED 00 then
// runs as an 8 T no-op). The first LDIR has a DD prefix, which it ignores:
// its repeated passes start at 800Ch, where a PC stop meets them.
const char *const block_copies = R"(
        org 8000h
        out (0FEh),a
        ld hl,8000h
        ld de,9000h
        ld bc,0100h
        db 0DDh
        ldir
        out (0FEh),a
        ld bc,00C0h
        lddr
        out (0FEh),a
        ld hl,0A000h
        ld de,over_ldir - 3
        ld bc,10
over_ldir:
        ldir
        out (0FEh),a
        ld hl,0A000h
        ld de,over_lddr + 4
        ld bc,10
        nop
over_lddr:
        lddr
        nop
        nop
        nop
        out (0FEh),a
done:   jr done
)";

uint16_t done_address(const std::vector<unsigned char> &code) { return uint16_t(0x8000 + code.size() - 2); }

// Every phase of a frame end against the 13 T of a DJNZ pass and the 26 T of
// a spin pass, with interrupts off and on (IM 1, accepted inside the loop).
TEST(IdleLoops, FrameEndsAndInterruptsAtEveryPhase) {
    const auto djnz = assemble_z80(djnz_waits);
    const auto spins = assemble_z80(counted_spins);
    const auto counted = assemble_z80(counted_loops);
    for (const char *interrupts : {"IFF1=0 IFF2=0 IM=2", "IFF1=1 IFF2=1 IM=2"}) {
        // Passes of 14, 16, 26, 40 and 42 T-states in the counted loops.
        for (uint64_t frame_length = 1000; frame_length < 1000 + 42; frame_length++) {
            const std::string what = std::string(interrupts) + " frame " + std::to_string(frame_length);
            run_both({counted, std::string("BC=0345 DE=0123 HL=0297 ") + interrupts, frame_length, 10'000'000,
                      done_address(counted)},
                     "counted loops, " + what);
        }
        for (uint64_t frame_length = 1000; frame_length < 1000 + 26; frame_length++) {
            const std::string what = std::string(interrupts) + " frame " + std::to_string(frame_length);
            run_both({djnz, std::string("A=0 B=0 C=6 E=C8 ") + interrupts, frame_length, 10'000'000,
                      done_address(djnz)},
                     "DJNZ, " + what);
            run_both({spins, std::string("BC=0123 DE=0001 HL=0000 ") + interrupts, frame_length, 10'000'000,
                      done_address(spins)},
                     "spins, " + what);
        }
    }
}

// Every phase of a frame end against the 21 T of a repeated pass, with
// interrupts off and on, over copies long and short and copies onto their
// own instruction.
TEST(IdleLoops, BlockCopiesAtEveryPhase) {
    const auto code = assemble_z80(block_copies);
    for (const char *interrupts : {"IFF1=0 IFF2=0 IM=2", "IFF1=1 IFF2=1 IM=2"})
        for (uint64_t frame_length = 1000; frame_length < 1000 + 21; frame_length++)
            run_both({code, interrupts, frame_length, 10'000'000, done_address(code)},
                     std::string("block copies, ") + interrupts + " frame " + std::to_string(frame_length));
}

// The test entry's T-state stop at every offset into a pass of a block copy,
// its PC stop on the copy, and ticks that end the run inside it.
TEST(IdleLoops, BlockCopiesStopInsideTheCopy) {
    const auto code = assemble_z80(block_copies);
    for (uint64_t max = 3000; max < 3021; max++)
        run_both({code, "", 70938, max, -1}, "block copies to " + std::to_string(max));
    for (int32_t at : {0x800C, 0x8013})
        run_both({code, "", 70938, 10'000'000, at}, "block copies, stop at " + std::to_string(at));
    for (int tick = 1; tick <= 3; tick++)
        run_both({code, "", 1234, 10'000'000, -1, tick}, "block copies, tick " + std::to_string(tick));
}

// The test entry's T-state stop at every offset into a pass, and its PC stop
// on each instruction of a loop.
TEST(IdleLoops, TestEntryStopsInsideLoops) {
    const auto djnz = assemble_z80(djnz_waits);
    const auto spins = assemble_z80(counted_spins);
    for (uint64_t max = 3000; max < 3030; max++) {
        run_both({djnz, "A=0 B=0 C=3 E=40", 70938, max, -1}, "DJNZ to " + std::to_string(max));
        run_both({spins, "BC=0200 DE=0010 HL=0010", 70938, max, -1}, "spin to " + std::to_string(max));
    }
    run_both({djnz, "A=0 B=0 C=3 E=40", 70938, 10'000'000, 0x8002}, "DJNZ, stop on the DJNZ");
    for (int32_t at = 0x8002; at < 0x8006; at++)
        run_both({spins, "BC=0200 DE=0010 HL=0010", 70938, 10'000'000, at}, "spin, stop at " + std::to_string(at));
    const auto counted = assemble_z80(counted_loops);
    for (uint64_t max = 3000; max < 3042; max++)
        run_both({counted, "BC=0240 DE=0030 HL=0050", 70938, max, -1}, "counted loops to " + std::to_string(max));
    for (int32_t at = 0x8000; at <= done_address(counted); at++)
        run_both({counted, "BC=0240 DE=0030 HL=0050", 70938, 10'000'000, at},
                 "counted loops, stop at " + std::to_string(at));
}

// A tick that ends the run inside a loop, and a pause held over several ticks.
TEST(IdleLoops, TickStopsInsideLoops) {
    const auto djnz = assemble_z80(djnz_waits);
    const auto spins = assemble_z80(counted_spins);
    for (int tick = 1; tick <= 3; tick++) {
        run_both({djnz, "A=0 B=0 C=30 E=0", 1234, 10'000'000, -1, tick}, "DJNZ, tick " + std::to_string(tick));
        run_both({spins, "BC=0000 DE=0000 HL=0000", 1234, 10'000'000, -1, tick}, "spin, tick " + std::to_string(tick));
    }
    const auto counted = assemble_z80(counted_loops);
    for (int tick = 1; tick <= 12; tick++)
        run_both({counted, "BC=0000 DE=0000 HL=0000", 1234, 10'000'000, -1, tick},
                 "counted loops, tick " + std::to_string(tick));
}

TEST(IdleLoops, LookAlikesAndASpinEnteredInItsMiddle) {
    const auto code = assemble_z80(look_alikes);
    for (uint64_t frame_length : {500u, 513u, 70938u})
        run_both({code, "IFF1=1 IFF2=1 IM=2", frame_length, 10'000'000, done_address(code)},
                 "look-alikes, frame " + std::to_string(frame_length));
}

// Random counts, frame lengths and stops over both programs.
TEST(IdleLoops, RandomRuns) {
    const auto djnz = assemble_z80(djnz_waits);
    const auto spins = assemble_z80(counted_spins);
    const auto counted = assemble_z80(counted_loops);
    std::mt19937 random(12);
    auto hex = [](unsigned v) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", v);
        return std::string(text);
    };
    for (int k = 0; k < 60; k++) {
        const std::string interrupts = (random() & 1) ? "IFF1=1 IFF2=1 IM=2" : "IFF1=0 IFF2=0";
        const uint64_t frame_length = 200 + random() % 5000, max = 1000 + random() % 200'000;
        const std::string djnz_regs = "A=0 B=" + hex(random() & 0xFF) + " C=" + hex(1 + random() % 20) +
                                      " E=" + hex(random() & 0xFF) + " " + interrupts;
        run_both({djnz, djnz_regs, frame_length, max, done_address(djnz)}, "DJNZ " + djnz_regs);
        const std::string spin_regs = "BC=" + hex(random() & 0x3FF) + " DE=" + hex(random() & 0x3FF) +
                                      " HL=" + hex(random() & 0x3FF) + " " + interrupts;
        run_both({spins, spin_regs, frame_length, max, done_address(spins)}, "spins " + spin_regs);
        const std::string counted_regs = "BC=" + hex(random() & 0xFFFF) + " DE=" + hex(random() & 0x3FF) +
                                         " HL=" + hex(random() & 0xFFFF) + " " + interrupts;
        run_both({counted, counted_regs, frame_length, max, done_address(counted)}, "counted loops " + counted_regs);
    }
    const auto copies = assemble_z80(block_copies);
    for (int k = 0; k < 20; k++) {
        const std::string interrupts = (random() & 1) ? "IFF1=1 IFF2=1 IM=2" : "IFF1=0 IFF2=0";
        const uint64_t frame_length = 200 + random() % 5000, max = 1000 + random() % 20'000;
        run_both({copies, interrupts, frame_length, max, done_address(copies)}, "block copies " + interrupts);
    }
}

// A compare of the counter's half and its branch out, for each half of BC,
// each condition and both branches (JR and JP), against compare values and
// counts at the edges of both halves, with a frame end every 1000 T-states
// and interrupts on. Whatever the branch, the pass that takes it runs as it
// is. The operand of the CP is patched in at 8003h.
TEST(IdleLoops, ComparesBranchOutAtTheirValue) {
    for (const char *half : {"c", "b"})
        for (const char *branch : {"jr", "jp"})
            for (const char *condition : {"z", "nz", "c", "nc"}) {
                const std::string other = half[0] == 'c' ? "b" : "c";
                std::vector<unsigned char> code =
                    assemble_z80(std::string("org 8000h\nloop: dec bc\n ld a,") + half + "\n cp 0\n " + branch + " " +
                                 condition + ",leave\n or " + other + "\n jr nz,loop\nleave: out (0FEh),a\ndone: jr done\n");
                for (unsigned n : {0x00u, 0x01u, 0x10u, 0x80u, 0xFEu, 0xFFu})
                    for (const char *bc : {"0000", "0001", "0002", "0100", "0101", "01FF", "1000", "10FF", "FFFF"}) {
                        code[3] = uint8_t(n);
                        run_both({code, std::string("BC=") + bc + " IFF1=1 IFF2=1 IM=2", 1000, 10'000'000,
                                  done_address(code)},
                                 std::string("ld a,") + half + " / cp " + std::to_string(n) + " / " + branch + " " +
                                     condition + ", BC=" + bc);
                    }
            }
}

// Runs worked out by hand, each through both ways; "after" names what differs
// from base_state() at the end (PC included), memory as "(addr)=value".
struct by_hand {
    const char *name, *code, *before;
    uint64_t frame_length;
    int32_t stop_pc;
    int stop_at_tick;
    std::vector<uint64_t> ticks;
    uint64_t used;
    uint64_t closed_form_passes;   // the passes made in one step
    const char *after;
};

const char *const djnz_self = "org 8000h\n djnz $\n";
const char *const ldir_self = "org 8000h\n ldir\n";
const char *const bc_spin = "org 8000h\nspin: dec bc\n ld a,b\n or c\n jr nz,spin\n";
const char *const c_loop = "org 8000h\nspin: dec c\n jr nz,spin\n";
const char *const h_jp_loop = "org 8000h\nspin: dec h\n jp nz,spin\n";
const char *const bc_compare = "org 8000h\nspin: dec bc\n ld a,c\n cp 10h\n jr z,leave\n or b\n jr nz,spin\nleave:\n";
const char *const de_compare = "org 8000h\nspin: dec de\n ld a,d\n cp 2\n jp c,leave\n or e\n jp nz,spin\nleave:\n";

const by_hand hand_runs[] = {
    // LDIR copying its own two bytes to 9000h: one pass of 21 T that repeats,
    // one of 16 T; two R advances each. F takes bits 5 and 3 from the B0
    // copied last, P/V 0 as BC ends at 0.
    {"LdirOfTwoBytes", ldir_self, "BC=0002 HL=8000 DE=9000 R=00", 70938, 0x8002, 0, {}, 37, 0,
     "BC=0000 HL=8002 DE=9002 F=20 R=04 PC=8002 (9000)=ED (9001)=B0"},
    // DJNZ $ from B = 0 makes 256 passes: 255 x 13 + 8 = 3323 T, R advanced
    // by 256 (its low 7 bits come back to where they were). The first pass
    // is made as it is (B = 255), 254 in one step, the last as it is.
    {"DjnzFromZero", djnz_self, "B=0 R=05", 70938, 0x8002, 0, {}, 3323, 254, "B=0 R=05 PC=8002"},
    // A frame end inside DJNZ $ (interrupts off, 1000 T a frame): passes start
    // at 0, 13, ..., 988; the 78th would start at 1001, so the tick comes at
    // 1001, after 77 passes, with B = 256 - 77 = 179 and R advanced by 77;
    // all but the first in one step.
    {"DjnzFrameEnd", djnz_self, "B=0 R=00", 1000, -1, 1, {1001}, 1001, 76, "B=B3 R=4D PC=8000"},
    // The spin from BC = 0 runs 65536 passes: 65535 x 26 + 21 = 1703931 T,
    // and ends with A = 0, F = Z and P/V (the OR of 0).
    {"SpinFromZero", bc_spin, "BC=0000 R=11", 1'000'000'000, 0x8005, 0, {}, 1703931, 65534,
     "A=00 F=44 BC=0000 R=11 PC=8005"},
    // The spin from BC = 100 with IM 1 interrupts on, 1000 T a frame. A pass's
    // instructions start 0, 6, 10 and 14 T into it, passes every 26 T. The
    // first frame end falls before the JR of the 39th pass (988 + 14 = 1002),
    // BC = 61; the JR runs, then the interrupt is taken: 12 T to 0x0038, EI 4,
    // RET 10, back at the spin's start at local time 40. The second frame end
    // falls on the start of the 38th pass from there (40 + 37 x 26 = 1002);
    // its DEC BC runs (BC = 23), the interrupt is taken with 0x8001 pushed,
    // and the pass goes on at 34: LD, OR and JR to 54, then 22 passes that
    // jump and the last of 21 T end at 647, 2647 T in all. R: 400 for the
    // passes, 4 for two EI and RET. In one step: passes 2 to 38 (37; the
    // 39th's JR starts past the frame end), from the return at 40 passes 2 to
    // 37 (36; the 38th starts at the frame end), and the 22 after the second
    // return.
    {"SpinWithInterrupts", bc_spin, "BC=0064 R=00 IFF1=1 IFF2=1 IM=2", 1000, 0x8005, 0, {1002, 1002}, 2647, 95,
     "A=00 F=44 BC=0000 R=14 PC=8005 IFF1=1 IFF2=1 IM=2 (EFFE)=01 (EFFF)=80"},
    // DEC C / JR NZ,$-1 from C = 0: 256 passes, 255 of 16 T and the last of
    // 4 + 7, 4091 T; the first and the last as they are, 254 in one step. R
    // advances 512 times; F from the DEC that reached 0 (Z, N), C kept.
    {"DecCFromZero", c_loop, "C=00 F=01 R=00", 70938, 0x8003, 0, {}, 4091, 254, "C=00 F=43 R=00 PC=8003"},
    // DEC H / JP NZ,$-1 from H = 80h, 1000 T a frame, interrupts off: passes
    // of 14 T start at 0, 14, ..., 994 (the JP of the last at 998), so the
    // tick comes at 72 x 14 = 1008 with H = 80h - 72 = 38h, F from the DEC to
    // 38h (bits 5 and 3, N), R advanced by 144; all but the first in one step.
    {"DecHJpFrameEnd", h_jp_loop, "H=80 F=00 R=00", 1000, -1, 1, {1008}, 1008, 71, "H=38 F=2A R=10 PC=8000"},
    // DEC BC / LD A,C / CP 10h / JR Z,out / OR B / JR NZ from BC = 0123h:
    // passes of 6 + 4 + 7 + 7 + 4 + 12 = 40 T while C is not 10h after the
    // DEC: BC = 0122h to 0111h, 18 passes (17 of them in one step); the 19th
    // leaves at BC = 0110h through the JR Z in 6 + 4 + 7 + 12 = 29 T: 749 T.
    // A = 10h, F from CP 10h with A = 10h (Z, N); R 18 x 6 + 4 = 112.
    {"CompareBranchesOut", bc_compare, "BC=0123 R=00", 70938, 0x8009, 0, {}, 749, 17,
     "A=10 F=42 BC=0110 R=70 PC=8009"},
    // DEC DE / LD A,D / CP 2 / JP C,out / OR E / JP NZ from DE = 0480h: passes
    // of 6 + 4 + 7 + 10 + 4 + 10 = 41 T while D >= 2: DE = 047Fh to 0200h,
    // 640 passes (639 in one step); the next leaves at DE = 01FFh in 27 T:
    // 26267 T. A = 01h, F from 1 - 2 = FFh: S, 5, H, 3, N, C. R 640 x 6 + 4 =
    // 3844, 4 modulo 128.
    {"HighHalfBelowTheCompare", de_compare, "DE=0480 R=00", 70938, 0x800B, 0, {}, 26267, 639,
     "A=01 F=BB DE=01FF R=04 PC=800B"},
};

TEST(IdleLoops, RunsWorkedOutByHand) {
    for (const by_hand &c : hand_runs) {
        const outcome o =
            run_both({assemble_z80(c.code), c.before, c.frame_length, 10'000'000, c.stop_pc, c.stop_at_tick}, c.name);
        EXPECT_EQ(c.ticks, o.ticks) << c.name;
        EXPECT_EQ(c.used, o.used) << c.name;
        EXPECT_EQ(c.closed_form_passes, o.closed_form_passes) << c.name;
        cpu_state want = base_state();
        apply_registers(want, c.after);
        EXPECT_TRUE(same_state(want, o.state)) << c.name;
        EXPECT_TRUE(memory_matches(c.after)) << c.name;
    }
}

} // namespace
