// The ED-prefixed instructions, the index prefixes DD and FD with IX/IY and
// their halves, and DDCB/FDCB, one table per group from the base state (A=10
// F=00 BC=2030 DE=4050 HL=9000 IX=A000 IY=B000 SP=F000, code at 0x8000).
// Flags: S 80, Z 40, 5 20, H 10, 3 08, P/V 04, N 02, C 01.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cpu_machine.h"

namespace {

// Each row gives a name, the code bytes, the state set up over the base state, the state expected
// afterwards and the T-states for the whole run. Numbers in the strings are hexadecimal, the
// T-states decimal. A class per group, though empty, gives each table its own suite name in the
// test output.
class EdArithmetic : public ::testing::TestWithParam<instruction_case> {};
TEST_P(EdArithmetic, Executes) { check_instruction(GetParam()); }
// F is the sum of the flag bits: SBC HL,BC with 1000 - 0001 - carry gives 0FFE, and 1A is H
// (borrow out of bit 11), N and flag 3 copied from the high byte 0F. The IM column holds the
// core's own numbering, not the mode number: 0 after ED 46, 1 after ED 4E, 2 for IM 1 and 3 for IM
// 2. R counts one step per opcode fetch within its low seven bits, so LD A,R from 7F reads 01
// after its two fetches, and LD R,A with 85 followed by LD A,R reads 87.
INSTANTIATE_TEST_SUITE_P(Cpu, EdArithmetic, ::testing::Values(
    instruction_case{"IN_B_C", "ED 40", "F=01", "B=FF F=AD", 12},
    instruction_case{"IN_C_flags_only", "ED 70", "F=01", "F=AD", 12},
    instruction_case{"SBC_HL_BC_half_borrow", "ED 42", "HL=1000 BC=0001 F=01", "HL=0FFE F=1A", 15},
    instruction_case{"SBC_HL_DE_zero", "ED 52", "HL=4050", "HL=0000 F=42", 15},
    instruction_case{"SBC_HL_HL_carry_in", "ED 62", "HL=1234 F=01", "HL=FFFF F=BB", 15},
    instruction_case{"SBC_HL_SP_overflow", "ED 72", "HL=8000 SP=0001", "HL=7FFF F=3E", 15},
    instruction_case{"ADC_HL_BC", "ED 4A", "HL=1000 BC=0FFF", "HL=1FFF F=08", 15},
    instruction_case{"ADC_HL_DE_carry_out", "ED 5A", "HL=FFFF DE=0000 F=01", "HL=0000 F=51", 15},
    instruction_case{"ADC_HL_HL_overflow", "ED 6A", "HL=4000", "HL=8000 F=84", 15},
    instruction_case{"LD_nn_BC", "ED 43 00 91", "", "(9100)=30 (9101)=20", 20},
    instruction_case{"LD_SP_nn_indirect", "ED 7B 00 91", "(9100)=34 (9101)=12", "SP=1234", 20},
    instruction_case{"LD_HL_nn_indirect_ED", "ED 6B 00 91", "(9100)=34 (9101)=12", "HL=1234", 20},
    instruction_case{"NEG_01", "ED 44", "A=01", "A=FF F=BB", 8},
    instruction_case{"NEG_80_overflow", "ED 44", "A=80", "A=80 F=87", 8},
    instruction_case{"NEG_00", "ED 44", "A=00 F=01", "A=00 F=42", 8},
    instruction_case{"NEG_undocumented_ED_54", "ED 54", "A=01", "A=FF F=BB", 8},
    instruction_case{"RETN_copies_IFF2", "ED 45", "IFF2=1 (F000)=34 (F001)=12", "PC=1234 SP=F002 IFF1=1", 14},
    instruction_case{"RETI_keeps_IFF1", "ED 4D", "IFF2=1 (F000)=34 (F001)=12", "PC=1234 SP=F002", 14},
    instruction_case{"RETI_undocumented_ED_55", "ED 55", "IFF2=1 (F000)=34 (F001)=12", "PC=1234 SP=F002", 14},
    instruction_case{"IM_0_ED_46", "ED 46", "IM=3", "IM=0", 8},
    instruction_case{"IM_0_1_ED_4E", "ED 4E", "", "IM=1", 8},
    instruction_case{"IM_1_ED_56", "ED 56", "", "IM=2", 8},
    instruction_case{"IM_2_ED_5E", "ED 5E", "", "IM=3", 8},
    instruction_case{"IM_0_ED_66", "ED 66", "IM=3", "IM=0", 8},
    instruction_case{"IM_0_1_ED_6E", "ED 6E", "", "IM=1", 8},
    instruction_case{"IM_1_ED_76", "ED 76", "", "IM=2", 8},
    instruction_case{"IM_2_ED_7E", "ED 7E", "", "IM=3", 8},
    instruction_case{"LD_I_A", "ED 47", "A=5A", "I=5A", 9},
    instruction_case{"LD_A_I_IFF2", "ED 57", "I=80 IFF2=1 F=01", "A=80 F=85", 9},
    instruction_case{"LD_A_I_zero", "ED 57", "F=FE", "A=00 F=40", 9},
    instruction_case{"LD_R_A_then_LD_A_R", "ED 4F ED 5F", "A=85", "A=87 F=80 R=87", 18},
    instruction_case{"LD_A_R_counts_own_fetches", "ED 5F", "R=7F", "A=01 F=00 R=01", 9},
    instruction_case{"RRD", "ED 67", "A=84 (9000)=20", "A=80 F=80 (9000)=42", 18},
    instruction_case{"RLD", "ED 6F", "A=7A (9000)=31", "A=73 F=20 (9000)=1A", 18},
    instruction_case{"ED_00_no_op", "ED 00", "", "", 8},
    instruction_case{"ED_FF_no_op", "ED FF", "", "", 8},
    instruction_case{"ED_77_no_op", "ED 77", "", "", 8},
    instruction_case{"ED_80_no_op", "ED 80", "", "", 8}
), case_name);

// Repeating forms cost 21 T-states for a pass that goes round again and 16 for the last one, so
// three passes take 21 + 21 + 16 = 58. Each pass fetches both opcode bytes again, hence R=06 after
// three passes. After 65536 passes R has advanced 131072 steps, a multiple of 128, and is back at
// 00.
class EdBlock : public ::testing::TestWithParam<instruction_case> {};
TEST_P(EdBlock, Executes) { check_instruction(GetParam()); }
// In the copy rows the expected flags 5 and 3 are those bits of the last byte copied: 5A gives 08
// and BB gives 28. S, Z and C pass through, as F=C1 becoming ED shows, and P/V tells whether BC is
// still nonzero. The compare rows also keep C. In the port rows N is set throughout, H only for
// output, and an incoming carry survives: 01 becomes 43 after INIR and 53 after OTIR.
INSTANTIATE_TEST_SUITE_P(Cpu, EdBlock, ::testing::Values(
    instruction_case{"LDI", "ED A0", "DE=9100 BC=0002 F=C1 (9000)=28",
                     "HL=9001 DE=9101 BC=0001 F=ED (9100)=28", 16},
    instruction_case{"LDD_BC_1", "ED A8", "DE=9100 BC=0001 (9000)=00", "HL=8FFF DE=90FF BC=0000 F=00", 16},
    instruction_case{"LDIR_BC_1", "ED B0", "DE=9100 BC=0001 F=04 (9000)=5A",
                     "HL=9001 DE=9101 BC=0000 F=08 (9100)=5A", 16},
    instruction_case{"LDIR_BC_3", "ED B0", "DE=9100 BC=0003 (9000)=01 (9001)=02 (9002)=08",
                     "HL=9003 DE=9103 BC=0000 F=08 R=06 (9100)=01 (9101)=02 (9102)=08", 58},
    // BC = 0 copies 65536 bytes; onto itself here so the code stays intact.
    instruction_case{"LDIR_BC_0_runs_65536_times", "ED B0", "DE=9000 BC=0000 F=C1", "F=C1 R=00",
                     65535 * 21 + 16},
    instruction_case{"LDDR_BC_2", "ED B8", "DE=9100 BC=0002 (9000)=AA (8FFF)=BB",
                     "HL=8FFE DE=90FE BC=0000 F=28 R=04 (9100)=AA (90FF)=BB", 37},
    instruction_case{"CPI_match", "ED A1", "BC=0002 F=01 (9000)=10", "HL=9001 BC=0001 F=47", 16},
    instruction_case{"CPIR_stops_on_match", "ED B1", "A=30 BC=0010 (9000)=10 (9001)=20 (9002)=30",
                     "HL=9003 BC=000D F=46 R=06", 58},
    instruction_case{"CPIR_runs_out", "ED B1", "A=FF BC=0002 (9000)=01 (9001)=02", "HL=9002 BC=0000 F=AA R=04", 37},
    instruction_case{"CPD_borrow", "ED A9", "A=00 BC=0001 (9000)=01", "HL=8FFF BC=0000 F=BA", 16},
    instruction_case{"CPDR_stops_on_match", "ED B9", "A=02 BC=0003 (9000)=01 (8FFF)=02", "HL=8FFE BC=0001 F=46 R=04",
                     37},
    instruction_case{"INI_B_1", "ED A2", "BC=01FE", "B=00 HL=9001 F=42 (9000)=FF", 16},
    instruction_case{"INIR_B_2", "ED B2", "BC=02FD F=01", "B=00 HL=9002 F=43 R=04 (9000)=FF (9001)=FF", 37},
    instruction_case{"IND_parity_inverted", "ED AA", "BC=0300", "B=02 HL=8FFF F=06 (9000)=FF", 16},
    instruction_case{"INDR_B_2", "ED BA", "BC=02FE", "B=00 HL=8FFE F=46 R=04 (9000)=FF (8FFF)=FF", 37},
    instruction_case{"INI_parity_and_C_bit_2", "ED A2", "BC=0404", "B=03 HL=9001 F=02 (9000)=FF", 16},
    instruction_case{"OUTI_B_1", "ED A3", "BC=01FE (9000)=17", "B=00 HL=9001 F=52", 16},
    instruction_case{"OTIR_B_2", "ED B3", "BC=02FD F=01 (9000)=AA (9001)=BB", "B=00 HL=9002 F=53 R=04", 37},
    instruction_case{"OUTD", "ED AB", "BC=0381 (9000)=00", "B=02 HL=8FFF F=12", 16},
    instruction_case{"OTDR_B_1", "ED BB", "BC=01FE F=01 (9000)=AA", "B=00 HL=8FFF F=53", 16}
), case_name);

// A prefix adds 4 T-states, and a displacement adds more. When prefixes are stacked the last one
// counts and the earlier one costs only its 4 T-states: DD FD 21 loads IY in 18. Before ED the
// prefix has no effect on the operand, so DD ED 6B loads HL itself.
class IndexPrefix : public ::testing::TestWithParam<instruction_case> {};
TEST_P(IndexPrefix, Executes) { check_instruction(GetParam()); }
// The displacement is signed and the sum wraps at 16 bits: FE from A000 addresses 9FFE, and 01
// from FFFF addresses 0000. ADD to an index register replaces H, C, N and flags 5 and 3 but keeps
// S, Z and P/V, so F=C4 becomes EC when the high byte of the sum is 28.
INSTANTIATE_TEST_SUITE_P(Cpu, IndexPrefix, ::testing::Values(
    instruction_case{"LD_IX_nn", "DD 21 34 12", "", "IX=1234", 14},
    instruction_case{"LD_IY_nn", "FD 21 34 12", "", "IY=1234", 14},
    instruction_case{"DD_DD_LD_IX", "DD DD 21 34 12", "", "IX=1234", 18},
    instruction_case{"DD_FD_LD_IY", "DD FD 21 34 12", "", "IY=1234", 18},
    instruction_case{"DD_ED_6B_loads_HL", "DD ED 6B 00 91", "(9100)=34 (9101)=12", "HL=1234", 24},
    instruction_case{"DD_before_NOP", "DD 00", "", "", 8},
    instruction_case{"DD_EX_DE_HL_swaps_HL", "DD EB", "", "DE=9000 HL=4050", 8},
    instruction_case{"DD_EXX_swaps_HL", "DD D9", "", "BC=C1D1 DE=E1F1 HL=0102 BC'=2030 DE'=4050 HL'=9000", 8},
    instruction_case{"LD_H_IX_d_real_H", "DD 66 05", "(A005)=77", "H=77", 19},
    instruction_case{"LD_L_IX_minus_2", "DD 6E FE", "(9FFE)=99", "L=99", 19},
    instruction_case{"LD_IX_d_L_real_L", "DD 75 03", "L=5A", "(A003)=5A", 19},
    instruction_case{"LD_IY_d_H_real_H", "FD 74 02", "", "(B002)=90", 19},
    instruction_case{"LD_IY_d_A", "FD 77 7F", "", "(B07F)=10", 19},
    instruction_case{"LD_IX_d_wraps", "DD 46 01", "IX=FFFF (0000)=3C", "B=3C", 19},
    instruction_case{"LD_IXh_IXl", "DD 65", "IX=A012", "IX=1212", 8},
    instruction_case{"LD_B_IXh", "DD 44", "", "B=A0", 8},
    instruction_case{"LD_A_IYl", "FD 7D", "IY=B0C3", "A=C3", 8},
    instruction_case{"LD_IXl_E", "DD 6B", "", "IX=A050", 8},
    instruction_case{"LD_IXh_n", "DD 26 42", "", "IX=4200", 11},
    instruction_case{"LD_IYl_n", "FD 2E 42", "", "IY=B042", 11},
    instruction_case{"LD_IX_d_n", "DD 36 05 AB", "", "(A005)=AB", 19},
    instruction_case{"INC_IX_d", "DD 34 FF", "(9FFF)=7F", "(9FFF)=80 F=94", 23},
    instruction_case{"DEC_IY_d", "FD 35 00", "(B000)=01", "(B000)=00 F=42", 23},
    instruction_case{"INC_IYl", "FD 2C", "IY=B0FF", "IY=B000 F=50", 8},
    instruction_case{"DEC_IXh", "DD 25", "", "IX=9F00 F=9A", 8},
    instruction_case{"ADD_A_IX_d", "DD 86 01", "(A001)=01", "A=11", 19},
    instruction_case{"ADD_A_IXh", "DD 84", "", "A=B0 F=A0", 8},
    instruction_case{"CP_IYl", "FD BD", "IY=B010", "F=42", 8},
    instruction_case{"XOR_IX_d", "DD AE 02", "(A002)=10", "A=00 F=44", 19},
    instruction_case{"ADD_IX_BC_carry", "DD 09", "IX=8000 BC=8000", "IX=0000 F=01", 15},
    instruction_case{"ADD_IX_IX_half_carry", "DD 29", "IX=0800", "IX=1000 F=10", 15},
    instruction_case{"ADD_IY_SP", "FD 39", "IY=0001 SP=2800 F=C4", "IY=2801 F=EC", 15},
    instruction_case{"INC_IX", "DD 23", "IX=FFFF", "IX=0000", 10},
    instruction_case{"DEC_IY", "FD 2B", "", "IY=AFFF", 10},
    instruction_case{"LD_nn_IX", "DD 22 00 91", "", "(9100)=00 (9101)=A0", 20},
    instruction_case{"LD_IY_nn_indirect", "FD 2A 00 91", "(9100)=34 (9101)=12", "IY=1234", 20},
    instruction_case{"PUSH_IX", "DD E5", "", "SP=EFFE (EFFF)=A0 (EFFE)=00", 15},
    instruction_case{"POP_IY", "FD E1", "(F000)=34 (F001)=12", "IY=1234 SP=F002", 14},
    instruction_case{"EX_SP_IX", "DD E3", "(F000)=34 (F001)=12", "IX=1234 (F000)=00 (F001)=A0", 23},
    instruction_case{"JP_IX", "DD E9", "", "PC=A000", 8},
    instruction_case{"LD_SP_IY", "FD F9", "", "SP=B000", 10},
    instruction_case{"DD_JP_nn_unchanged", "DD C3 00 90", "", "PC=9000", 14}
), case_name);

// The displacement stands before the operation byte, so DD CB 03 06 is RLC on (IX+3). BIT takes 20
// T-states because it writes nothing back to memory; the other operations take 23.
class IndexBit : public ::testing::TestWithParam<instruction_case> {};
TEST_P(IndexBit, Executes) { check_instruction(GetParam()); }
// When the low three bits of the operation are not 6, the byte also lands in the register they
// name, and 4 and 5 mean the real H and L, not the index halves. BIT does this too: operation 40
// leaves the tested 55 in B. RL on 40 with carry in gives 81 in both E and memory, with F=84 for S
// and even parity. SLL shifts a 1 into bit 0, so 80 becomes 01 with carry.
INSTANTIATE_TEST_SUITE_P(Cpu, IndexBit, ::testing::Values(
    instruction_case{"BIT_0_IX_d_copies_to_B", "DD CB 03 40", "(A003)=55", "B=55 F=10", 20},
    instruction_case{"BIT_7_IX_d_no_S", "DD CB 03 7E", "(A003)=80", "F=10", 20},
    instruction_case{"BIT_1_IY_d_bits_53_from_byte", "FD CB FE 4E", "F=01 (AFFE)=28", "F=7D", 20},
    instruction_case{"BIT_0_IX_d_copies_to_L", "DD CB 03 45", "(A003)=28", "L=28 F=7C", 20},
    instruction_case{"RLC_IX_d", "DD CB 03 06", "(A003)=80", "(A003)=01 F=01", 23},
    instruction_case{"RES_0_IX_d_keeps_F", "DD CB 03 86", "F=D7 (A003)=FF", "(A003)=FE", 23},
    instruction_case{"SET_0_IX_d_copies_to_A", "DD CB 03 C7", "(A003)=00", "A=01 (A003)=01", 23},
    instruction_case{"RES_4_IX_d_copies_to_real_H", "DD CB 03 A4", "(A003)=FF", "H=EF (A003)=EF", 23},
    instruction_case{"SRL_IY_minus_1", "FD CB FF 3E", "(AFFF)=03", "(AFFF)=01 F=01", 23},
    instruction_case{"RL_IY_d_carry_in_to_E", "FD CB 03 13", "F=01 (B003)=40", "E=81 (B003)=81 F=84", 23},
    instruction_case{"SLL_IX_d", "DD CB 00 36", "(A000)=80", "(A000)=01 F=01", 23}
), case_name);

// Port calls see the clock at the end of the instruction (of the pass for a
// block instruction), with the port's high byte first.
class EdPorts : public ::testing::Test {
protected:
    // The port logs and the input value live in the shared machine object, and the tests below
    // compare whole logs, so each must start from a reset one.
    void SetUp() override { machine_reset(); }
};

// Two OUTs run back to back to show that the logged clock accumulates over the run: 12 after the
// first, 24 after the second. ED 71 names no register and puts out 00, although A holds 38.
TEST_F(EdPorts, OutCAfterItsTwelveTStates) {
    cpu_state s = base_state();
    apply_registers(s, "BC=BFFD A=38");
    poke(0x8000, hex_bytes("ED 79 ED 71"));
    cpu_run_state(s, 1000, 0x8004);
    EXPECT_EQ((std::vector<port_access>{{0xBF, 0xFD, 0x38, 12}, {0xBF, 0xFD, 0x00, 24}}), machine.outs);
}

TEST_F(EdPorts, InRCPassesBAndC) {
    cpu_state s = base_state();
    apply_registers(s, "BC=12FE");
    // The rows of the tables above read FF from a port; zero is set here so that the Z and parity
    // flags have something to show.
    machine.in_value = 0x00;
    poke(0x8000, hex_bytes("ED 78"));
    cpu_state got = cpu_run_state(s, 1000, 0x8002);
    EXPECT_EQ((std::vector<port_access>{{0x12, 0xFE, 0x00, 12}}), machine.ins);
    EXPECT_EQ(0x00, got.a);
    EXPECT_EQ(0x44, got.f);   // Z, even parity
}

TEST_F(EdPorts, OtirFirstPassUsesDecrementedB) {
    cpu_state s = base_state();
    apply_registers(s, "BC=C0FD (9000)=5A");
    apply_memory("(9000)=5A");
    poke(0x8000, hex_bytes("ED B3"));
    uint64_t used;
    // The budget of 16 is used up within the first pass, and -1 gives no address to stop at, so
    // the run ends between two passes with B, PC and the clock open to inspection.
    cpu_state got = cpu_run_state(s, 16, -1, &used);   // one pass
    EXPECT_EQ((std::vector<port_access>{{0xBF, 0xFD, 0x5A, 16}}), machine.outs);
    EXPECT_EQ(0xBF, got.b);
    EXPECT_EQ(0x8000, got.pc);   // back on its ED byte for the next pass
    EXPECT_EQ(21u, used);        // the repeat's 5 T-states come after the call
}

// The first OUT comes at 16, and each later one 21 T-states after it, at 37 and 58, because the 5
// T-states of a repeat fall between two port calls. The port's high byte runs 02, 01, 00: it is B
// after the decrement, so the last write goes out with 00.
TEST_F(EdPorts, OtirPassesAreTimedOneByOne) {
    cpu_state s = base_state();
    apply_registers(s, "BC=03FE");
    poke(0x9000, {0x10, 0x00, 0x10});
    poke(0x8000, hex_bytes("ED B3"));
    cpu_run_state(s, 1000, 0x8002);
    EXPECT_EQ((std::vector<port_access>{{0x02, 0xFE, 0x10, 16}, {0x01, 0xFE, 0x00, 37}, {0x00, 0xFE, 0x10, 58}}),
              machine.outs);
}

// Input differs from output here: with B starting at 02 the high bytes are 02 and 01, where OTIR
// would show 01 and 00. Sharing one order of decrement and port call between the two would break
// one of these tests.
TEST_F(EdPorts, InirReadsWithBBeforeTheDecrement) {
    cpu_state s = base_state();
    apply_registers(s, "BC=02FD");
    poke(0x8000, hex_bytes("ED B2"));
    cpu_run_state(s, 1000, 0x8002);
    EXPECT_EQ((std::vector<port_access>{{0x02, 0xFD, 0xFF, 16}, {0x01, 0xFD, 0xFF, 37}}), machine.ins);
}

} // namespace

// Every opcode after DD and FD against the unprefixed opcode it stands for,
// from random states (one instruction each, the run stopped by a T-state
// budget of 1). Which opcodes a prefix changes is read here from their
// fields, as the manual states it: those that name HL, H, L or (HL), and CB.
// Each prefixed run must equal the unprefixed one, with these differences:
//  - an opcode the prefix leaves alone: 4 T more, one more R advance (the
//    unprefixed run starts at the opcode, after the prefix byte);
//  - HL, H or L without (HL): IX (IY) in place of HL, HL itself kept;
//  - (HL): (IX+d), the unprefixed run with HL = IX + d and HL kept; 12 T more
//    (9 for LD (IX+d),n), one more R advance;
//  - DDCB d op: CB op on (HL) with HL = IX + d, 8 T more, and the byte also
//    in the register that bits 2-0 name.
// LD H,(IX+d), LD L,(IX+d), LD (IX+d),H and LD (IX+d),L, which keep the real
// H and L, have cases of their own above.
namespace sweep {

// The kind selects how the sweep builds the unprefixed run and corrects its result. SPECIAL
// opcodes fit none of the three rules and are skipped.
enum kind { UNCHANGED, REGISTER, MEMORY, SPECIAL };

// Splits the opcode into its fields of two, three and three bits; 66 gives x=1, y=4, z=6. In a
// register field 4 is H, 5 is L and 6 is (HL), which is what the tests below look for.
kind index_kind(unsigned op) {
    const unsigned x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const bool h_or_l_y = y == 4 || y == 5, h_or_l_z = z == 4 || z == 5;
    if (op == 0xDD || op == 0xFD || op == 0xED || op == 0xCB) return SPECIAL;
    // These four use the real H or L next to a memory operand. Under the MEMORY rule the sweep
    // would put the starting HL back over the value loaded into H or L, or would store half of the
    // operand's address in place of the register.
    if (op == 0x66 || op == 0x6E || op == 0x74 || op == 0x75) return SPECIAL;
    if (x == 0) {
        if (op == 0x34 || op == 0x35 || op == 0x36) return MEMORY;
        // An odd y with z=1 picks 09, 19, 29 and 39. The five opcodes listed one by one load,
        // store, increment and decrement the pair.
        if ((z == 1 && (y & 1)) || op == 0x21 || op == 0x22 || op == 0x2A || op == 0x23 || op == 0x2B)
            return REGISTER;                                            // ADD HL,rr and the HL pair
        // Here y is the register worked on and z the operation, which picks 24, 25, 26, 2C, 2D and
        // 2E. Their (HL) counterparts 34 to 36 have already returned above.
        if ((z == 4 || z == 5 || z == 6) && h_or_l_y) return REGISTER;  // INC, DEC, LD H / L
        return UNCHANGED;
    }
    if (x == 1) {
        // HALT sits where LD (HL),(HL) would be, with y and z both 6, so it must be caught before
        // the test for a memory operand.
        if (op == 0x76) return UNCHANGED;                               // HALT
        if (y == 6 || z == 6) return MEMORY;
        return (h_or_l_y || h_or_l_z) ? REGISTER : UNCHANGED;
    }
    // In this quarter y is the arithmetic operation, not a register, so only z may be tested: A0
    // is AND B although its y is 4.
    if (x == 2) return z == 6 ? MEMORY : h_or_l_z ? REGISTER : UNCHANGED;
    // POP, EX (SP), PUSH, JP and LD SP follow the prefix. EB and D9 also touch HL but are left out
    // on purpose: EX DE,HL and EXX keep working on the real HL, as the table above expects.
    return (op == 0xE1 || op == 0xE3 || op == 0xE5 || op == 0xE9 || op == 0xF9) ? REGISTER : UNCHANGED;
}

struct run_result {
    cpu_state state;
    uint64_t used;
    uint8_t at_address;            // the byte at the operand's address afterwards
    std::vector<uint8_t> memory;   // all of it afterwards, the code at 8000h-8004h aside
};

// Runs one instruction on its own copy of memory. The budget of 1 T-state is spent by whatever
// instruction comes first, and -1 sets no stop address, so jumps and calls need no special care.
run_result run_one(const cpu_state &start, const std::vector<uint8_t> &memory, uint16_t address) {
    machine_reset();
    // The image has to be copied after the reset and before the run, since it carries the code as
    // well as the data.
    std::copy(memory.begin(), memory.end(), cpu_memory);
    run_result r;
    r.state = cpu_run_state(start, 1, -1, &r.used);
    // Read before the code area is blanked below, so the operand's byte is compared even if it
    // lies at 8000h-8004h.
    r.at_address = cpu_memory[address];
    r.memory.assign(cpu_memory, cpu_memory + 65536);
    // The two runs of a pair can hold different code bytes here, which would make every memory
    // comparison fail. A write into these five bytes is therefore not seen by that comparison.
    std::fill(r.memory.begin() + 0x8000, r.memory.begin() + 0x8005, 0);
    return r;
}

// Fields not set here, such as PC and the interrupt state, keep their base values.
cpu_state random_state(std::mt19937 &random) {
    cpu_state s = base_state();
    uint8_t *bytes[] = {&s.a, &s.f, &s.b, &s.c, &s.d, &s.e, &s.h, &s.l, &s.a_, &s.f_, &s.b_, &s.c_, &s.d_, &s.e_,
                        &s.h_, &s.l_, &s.i};
    for (uint8_t *b : bytes) *b = uint8_t(random());
    s.ix = uint16_t(random());
    s.iy = uint16_t(random());
    // SP stays within C000-CFFF, so the bytes an instruction pushes or pops there lie well away
    // from the code at 8000h.
    s.sp = uint16_t(0xC000 + (random() & 0x0FFF));
    s.r = uint8_t(random() & 0x7F);
    return s;
}

// Returns a reference so that the sweep can both read the index register and write the expected
// value into it.
uint16_t &index_of(cpu_state &s, uint8_t prefix) { return prefix == 0xDD ? s.ix : s.iy; }
uint16_t hl_of(const cpu_state &s) { return uint16_t(s.h << 8 | s.l); }
void set_hl(cpu_state &s, uint16_t v) { s.h = uint8_t(v >> 8); s.l = uint8_t(v); }
// Bit 7 does not take part in the count: 7F plus 1 gives 00, and FF plus 1 gives 80.
uint8_t r_plus(uint8_t r, unsigned n) { return uint8_t((r & 0x80) | ((r + n) & 0x7F)); }

// The register that bits 2-0 of a DDCB operation name (never 6 here).
uint8_t &named_register(cpu_state &s, unsigned z) {
    // The order is that of the register field in the opcode. The null entry only keeps A at 7; it
    // would be dereferenced for 6, so the caller has to rule that value out first.
    uint8_t *regs[8] = {&s.b, &s.c, &s.d, &s.e, &s.h, &s.l, nullptr, &s.a};
    return *regs[z];
}

} // namespace sweep

// The expected result comes from the core itself: the unprefixed opcode runs from an adjusted
// state, and its result is then corrected for the prefix. An error shared by both forms does not
// show here; the tables above, with their fixed values, are what can catch it.
TEST(IndexSweep, EveryOpcodeAfterDdAndFdAsTheUnprefixedOne) {
    using namespace sweep;
    // A fixed seed makes each run draw the same states and bytes, so a failure comes back under
    // the same opcode and round. Adding or removing a draw shifts all the later ones.
    std::mt19937 random(5);
    std::vector<uint8_t> memory(65536);
    for (auto &b : memory) b = uint8_t(random());
    for (uint8_t prefix : {uint8_t(0xDD), uint8_t(0xFD)})
        for (unsigned op = 0; op < 256; op++) {
            const kind k = index_kind(op);
            if (k == SPECIAL) continue;
            for (int round = 0; round < 6; round++) {
                // Prefix and opcode appear in decimal, so DD reads as 221 and FD as 253.
                const std::string what = "prefix " + std::to_string(prefix) + " opcode " + std::to_string(op) +
                                         " round " + std::to_string(round);
                cpu_state start = random_state(random);
                const uint8_t d = uint8_t(random()), n1 = uint8_t(random()), n2 = uint8_t(random());
                const uint16_t index = index_of(start, prefix);
                // Prefixed: prefix op d n at 8000h; operand bytes behind.
                std::vector<uint8_t> prefixed = memory, plain = memory;
                // Only an opcode with a memory operand takes d as a displacement. For the others
                // it is simply the first operand byte, so DD 21 loads IX with d as the low byte
                // and n1 as the high one.
                const uint8_t code[] = {prefix, uint8_t(op), d, n1, n2};
                std::copy(code, code + 5, prefixed.begin() + 0x8000);
                cpu_state plain_start = start;
                run_result want, got;
                if (k == UNCHANGED) {
                    // The unprefixed opcode at 8001h, where it stands after the prefix.
                    std::copy(code, code + 5, plain.begin() + 0x8000);
                    // Starting at the same address as in the prefixed run matters for relative
                    // jumps and for pushed return addresses, which depend on PC.
                    plain_start.pc = 0x8001;
                    want = run_one(plain_start, plain, 0);
                    want.state.r = r_plus(want.state.r, 1);
                    want.used += 4;
                    got = run_one(start, prefixed, 0);
                } else if (k == REGISTER) {
                    std::copy(code, code + 5, plain.begin() + 0x8000);
                    plain_start.pc = 0x8001;
                    // HL stands in for the index register, so that H and L in the plain opcode
                    // read its halves.
                    set_hl(plain_start, index);
                    want = run_one(plain_start, plain, 0);
                    // The result must be moved out of HL before the next line puts the starting HL
                    // back; the other way round the index register would be given the old HL.
                    index_of(want.state, prefix) = hl_of(want.state);
                    set_hl(want.state, hl_of(start));
                    want.state.r = r_plus(want.state.r, 1);
                    want.used += 4;
                    got = run_one(start, prefixed, 0);
                } else {
                    // The unprefixed opcode at 8002h, where d stands, with its n after it.
                    const uint16_t address = uint16_t(index + int8_t(d));
                    // The displacement is left out, and n1 lands at 8003h in both programs. Both
                    // runs therefore end at the same PC: 8003h for most of these opcodes, 8004h
                    // for LD (IX+d),n.
                    const uint8_t plain_code[] = {uint8_t(op), n1, n2};
                    std::copy(plain_code, plain_code + 3, plain.begin() + 0x8002);
                    plain_start.pc = 0x8002;
                    set_hl(plain_start, address);
                    want = run_one(plain_start, plain, address);
                    // The plain run held the operand's address in HL. Putting back the starting
                    // value loses no result, because the loads into H and L from memory are not in
                    // this group.
                    set_hl(want.state, hl_of(start));
                    want.state.r = r_plus(want.state.r, 1);
                    // LD (HL),n takes 10 T-states and its indexed form 19, a difference of 9; LD
                    // r,(HL) goes from 7 to 19, a difference of 12.
                    want.used += op == 0x36 ? 9 : 12;
                    got = run_one(start, prefixed, address);
                }
                EXPECT_TRUE(same_state(want.state, got.state)) << what;
                EXPECT_EQ(want.used, got.used) << what;
                EXPECT_EQ(want.at_address, got.at_address) << what;
                // Compared as a plain truth value, so that a failure does not print two images of
                // 64 KB.
                EXPECT_TRUE(want.memory == got.memory) << what << ": memory";
            }
        }
}

// All 256 operation bytes are covered, with no exceptions: each is reduced to its (HL) form, and
// the copy into a register is added to the expected state by hand.
TEST(IndexSweep, EveryDdcbAndFdcbOperationAsCbOnHl) {
    using namespace sweep;
    std::mt19937 random(6);
    std::vector<uint8_t> memory(65536);
    for (auto &b : memory) b = uint8_t(random());
    for (uint8_t prefix : {uint8_t(0xDD), uint8_t(0xFD)})
        for (unsigned op = 0; op < 256; op++)
            for (int round = 0; round < 4; round++) {
                const std::string what = "prefix " + std::to_string(prefix) + " CB operation " + std::to_string(op) +
                                         " round " + std::to_string(round);
                cpu_state start = random_state(random);
                const uint8_t d = uint8_t(random());
                const uint16_t address = uint16_t(index_of(start, prefix) + int8_t(d));
                std::vector<uint8_t> prefixed = memory, plain = memory;
                const uint8_t code[] = {prefix, 0xCB, d, uint8_t(op)};
                std::copy(code, code + 4, prefixed.begin() + 0x8000);
                // CB on (HL) at 8002h, ending where the DDCB instruction ends.
                plain[0x8002] = 0xCB;
                // Keeps the operation and bit number but forces the operand to (HL): 41 becomes
                // 46, BIT 0,(HL).
                plain[0x8003] = uint8_t((op & 0xF8) | 6);
                cpu_state plain_start = start;
                plain_start.pc = 0x8002;
                set_hl(plain_start, address);
                run_result want = run_one(plain_start, plain, address);
                // HL has to be put back before the copy below, since operations ending in 4 or 5
                // write their byte to the real H or L and would otherwise lose it.
                set_hl(want.state, hl_of(start));
                // BIT is included: its byte is unchanged, but it still goes to the named register.
                if ((op & 7) != 6) named_register(want.state, op & 7) = want.at_address;
                // R needs no correction, unlike in the sweep above: the prefixed form advances it
                // by two, just as CB and its operation byte do. The 8 T-states take RLC from 15 to
                // 23 and BIT from 12 to 20.
                want.used += 8;
                const run_result got = run_one(start, prefixed, address);
                EXPECT_TRUE(same_state(want.state, got.state)) << what;
                EXPECT_EQ(want.used, got.used) << what;
                EXPECT_EQ(want.at_address, got.at_address) << what;
                EXPECT_TRUE(want.memory == got.memory) << what << ": memory";
            }
}
