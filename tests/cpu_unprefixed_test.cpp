// The unprefixed and CB-prefixed Z80 instructions, one table per group. Each
// row runs one instruction at 0x8000 from the base state (A=10 F=00 BC=2030
// DE=4050 HL=9000 SP=F000) and names what must change; the flags are worked
// out bit by bit (S 80, Z 40, 5 20, H 10, 3 08, P/V 04, N 02, C 01).
#include "cpu_machine.h"

namespace {

class Alu : public ::testing::TestWithParam<instruction_case> {};
TEST_P(Alu, Executes) { check_instruction(GetParam()); }
// P/V means overflow for arithmetic and parity for logic. 7F + 01 = 80 sets S 80, H 10 and P/V 04,
// so F=94; AND of F0 and 3C gives 30, whose two set bits are even parity, so F=34 with H always
// set. INC and DEC leave C alone: INC A on 7F with C set gives 95, the 94 of the addition plus the
// kept 01. A borrow counts in H as well: 10 - 0F - 1 = 00 gives Z, H and N, F=52.
INSTANTIATE_TEST_SUITE_P(Cpu, Alu, ::testing::Values(
    instruction_case{"ADD_A_B", "80", "A=10 B=20", "A=30 F=20", 4},
    instruction_case{"ADD_A_B_carry_to_zero", "80", "A=FF B=01", "A=00 F=51", 4},
    instruction_case{"ADD_A_B_overflow_7F_plus_1", "80", "A=7F B=01", "A=80 F=94", 4},
    instruction_case{"ADD_A_HL_memory", "86", "A=01 (9000)=28", "A=29 F=28", 7},
    instruction_case{"ADD_A_n", "C6 0F", "A=01", "A=10 F=10", 7},
    instruction_case{"ADC_A_n_carry_in_half_carry", "CE 0F", "A=00 F=01", "A=10 F=10", 7},
    instruction_case{"ADC_A_A_80_overflow_to_zero", "8F", "A=80", "A=00 F=45", 4},
    instruction_case{"SUB_B_borrow", "90", "A=00 B=01", "A=FF F=BB", 4},
    instruction_case{"SUB_n_overflow_80_minus_1", "D6 01", "A=80", "A=7F F=3E", 7},
    instruction_case{"SBC_A_C_borrow_in", "99", "A=10 C=0F F=01", "A=00 F=52", 4},
    instruction_case{"CP_n_flags_53_from_result", "FE 00", "A=28", "F=2A", 7},
    instruction_case{"CP_B_result_D8", "B8", "A=00 B=28", "F=9B", 4},
    instruction_case{"CP_n_equal", "FE 28", "A=28", "F=42", 7},
    instruction_case{"AND_B_sets_H_and_parity", "A0", "A=F0 B=3C", "A=30 F=34", 4},
    instruction_case{"AND_n_zero_clears_C", "E6 00", "A=FF F=01", "A=00 F=54", 7},
    instruction_case{"XOR_A", "AF", "A=5A F=FF", "A=00 F=44", 4},
    instruction_case{"OR_C", "B1", "A=80 C=01 F=13", "A=81 F=84", 4},
    instruction_case{"OR_HL_memory", "B6", "A=01 (9000)=08", "A=09 F=0C", 7},
    instruction_case{"INC_A_7F", "3C", "A=7F F=01", "A=80 F=95", 4},
    instruction_case{"INC_B_FF", "04", "B=FF", "B=00 F=50", 4},
    instruction_case{"INC_C_0F", "0C", "C=0F", "C=10 F=10", 4},
    instruction_case{"DEC_D_80", "15", "D=80", "D=7F F=3E", 4},
    instruction_case{"DEC_E_01", "1D", "E=01 F=01", "E=00 F=43", 4},
    instruction_case{"DEC_H_10", "25", "H=10", "H=0F F=1A", 4},
    instruction_case{"INC_HL_memory_7F", "34", "(9000)=7F", "(9000)=80 F=94", 11},
    instruction_case{"DEC_HL_memory_00", "35", "(9000)=00", "(9000)=FF F=BA", 11}
), case_name);

class AccumulatorOps : public ::testing::TestWithParam<instruction_case> {};
TEST_P(AccumulatorOps, Executes) { check_instruction(GetParam()); }
// The four rotates on A keep S, Z and P/V, unlike their CB forms: RLCA turns 81 into 03 and F=C4
// into C5. SCF also clears H and N, so D6 becomes C5. After an addition DAA adds 06 for a low
// digit above 9 or H set, and 60 for a value above 99 or C set. So 9A + 66 wraps to 00 with Z, H,
// P/V and C, F=55, while 12 with H set only becomes 18.
INSTANTIATE_TEST_SUITE_P(Cpu, AccumulatorOps, ::testing::Values(
    instruction_case{"RLCA_keeps_SZP", "07", "A=81 F=C4", "A=03 F=C5", 4},
    instruction_case{"RRCA", "0F", "A=01", "A=80 F=01", 4},
    instruction_case{"RLA", "17", "A=80", "A=00 F=01", 4},
    instruction_case{"RLA_carry_in_bits_53", "17", "A=14 F=01", "A=29 F=28", 4},
    instruction_case{"RRA_carry_in", "1F", "A=01 F=01", "A=80 F=01", 4},
    instruction_case{"CPL", "2F", "A=5A F=01", "A=A5 F=33", 4},
    instruction_case{"SCF_bits_53_from_A", "37", "A=28", "F=29", 4},
    instruction_case{"SCF_keeps_SZP_clears_HN", "37", "A=00 F=D6", "F=C5", 4},
    instruction_case{"CCF_with_C_sets_H", "3F", "A=00 F=01", "F=10", 4},
    instruction_case{"CCF_without_C", "3F", "A=28", "F=29", 4},
    // DAA over the cases its algorithm distinguishes
    instruction_case{"DAA_sub_9A", "27", "A=9A F=02", "A=94 F=82", 4},
    instruction_case{"DAA_sub_00_H", "27", "A=00 F=12", "A=FA F=BF", 4},
    instruction_case{"DAA_add_9A", "27", "A=9A", "A=00 F=55", 4},
    instruction_case{"DAA_add_low_nibble", "27", "A=0F", "A=15 F=10", 4},
    instruction_case{"DAA_add_H_valid_digits", "27", "A=12 F=10", "A=18 F=0C", 4},
    instruction_case{"DAA_add_carry_in", "27", "A=25 F=01", "A=85 F=81", 4},
    instruction_case{"DAA_add_A5", "27", "A=A5", "A=05 F=05", 4},
    instruction_case{"DAA_add_99_unchanged", "27", "A=99", "A=99 F=8C", 4},
    instruction_case{"DAA_sub_carry_in", "27", "A=45 F=03", "A=E5 F=A3", 4},
    instruction_case{"DAA_sub_H", "27", "A=0F F=12", "A=09 F=0E", 4},
    instruction_case{"DAA_sub_A0_no_new_carry", "27", "A=A0 F=02", "A=40 F=02", 4}
), case_name);

class Loads : public ::testing::TestWithParam<instruction_case> {};
TEST_P(Loads, Executes) { check_instruction(GetParam()); }
// Loads leave F alone and 16-bit INC and DEC do too, even when they wrap. ADD HL keeps S, Z and
// P/V, takes H from the carry out of bit 11 and bits 5 and 3 from the high byte, so 1400 doubled
// is 2800 with F=28. PUSH stores the high byte first, one below SP, then the low byte: from
// SP=0001 they land at 0000 and FFFF. Only the low seven bits of R count, so FF steps to 80.
INSTANTIATE_TEST_SUITE_P(Cpu, Loads, ::testing::Values(
    instruction_case{"NOP", "00", "", "", 4},
    instruction_case{"R_counter_wraps_keeping_bit_7", "00", "R=FF", "R=80", 4},
    instruction_case{"LD_B_n", "06 55", "", "B=55", 7},
    instruction_case{"LD_C_n", "0E 55", "", "C=55", 7},
    instruction_case{"LD_E_n", "1E 55", "", "E=55", 7},
    instruction_case{"LD_L_n", "2E 55", "", "L=55", 7},
    instruction_case{"LD_A_n", "3E 55", "", "A=55", 7},
    instruction_case{"LD_HL_mem_n", "36 AB", "", "(9000)=AB", 10},
    instruction_case{"LD_B_C", "41", "", "B=30", 4},
    instruction_case{"LD_H_HL_memory", "66", "(9000)=12", "H=12", 7},
    instruction_case{"LD_HL_memory_A", "77", "", "(9000)=10", 7},
    instruction_case{"LD_A_BC", "0A", "BC=9100 (9100)=77", "A=77", 7},
    instruction_case{"LD_DE_A", "12", "DE=9100", "(9100)=10", 7},
    instruction_case{"LD_nn_A", "32 00 91", "", "(9100)=10", 13},
    instruction_case{"LD_A_nn", "3A 00 91", "(9100)=5C", "A=5C", 13},
    instruction_case{"LD_HL_nn_indirect", "2A 00 91", "(9100)=34 (9101)=12", "HL=1234", 16},
    instruction_case{"LD_nn_HL", "22 00 91", "", "(9100)=00 (9101)=90", 16},
    instruction_case{"LD_nn_HL_wraps_at_FFFF", "22 FF FF", "", "(FFFF)=00 (0000)=90", 16},
    instruction_case{"LD_BC_nn", "01 34 12", "", "BC=1234", 10},
    instruction_case{"LD_SP_nn", "31 34 12", "", "SP=1234", 10},
    instruction_case{"LD_SP_HL", "F9", "", "SP=9000", 6},
    instruction_case{"INC_BC", "03", "F=FF", "BC=2031", 6},
    instruction_case{"INC_HL_wraps", "23", "HL=FFFF", "HL=0000", 6},
    instruction_case{"DEC_SP_wraps", "3B", "SP=0000", "SP=FFFF", 6},
    instruction_case{"DEC_DE", "1B", "", "DE=404F", 6},
    instruction_case{"ADD_HL_BC_half_carry", "09", "HL=0FFF BC=0001", "HL=1000 F=10", 11},
    instruction_case{"ADD_HL_DE_carry_keeps_SZP", "19", "HL=8000 DE=8000 F=C4", "HL=0000 F=C5", 11},
    instruction_case{"ADD_HL_HL_bits_53_high_byte", "29", "HL=1400", "HL=2800 F=28", 11},
    instruction_case{"ADD_HL_SP", "39", "HL=0001 SP=FFFF", "HL=0000 F=11", 11},
    instruction_case{"EX_AF_AF", "08", "", "AF=A1B1 AF'=1000", 4},
    instruction_case{"EXX", "D9", "", "BC=C1D1 DE=E1F1 HL=0102 BC'=2030 DE'=4050 HL'=9000", 4},
    instruction_case{"EX_DE_HL", "EB", "", "DE=9000 HL=4050", 4},
    instruction_case{"EX_SP_HL", "E3", "(F000)=34 (F001)=12", "HL=1234 (F000)=00 (F001)=90", 19},
    instruction_case{"PUSH_BC", "C5", "", "SP=EFFE (EFFF)=20 (EFFE)=30", 11},
    instruction_case{"PUSH_BC_wraps_SP_0001", "C5", "SP=0001", "SP=FFFF (0000)=20 (FFFF)=30", 11},
    instruction_case{"POP_AF", "F1", "(F000)=D7 (F001)=5A", "AF=5AD7 SP=F002", 10},
    instruction_case{"DI", "F3", "IFF1=1 IFF2=1", "IFF1=0 IFF2=0", 4},
    instruction_case{"EI", "FB", "", "IFF1=1 IFF2=1", 4}
), case_name);

class Jumps : public ::testing::TestWithParam<instruction_case> {};
TEST_P(Jumps, Executes) { check_instruction(GetParam()); }
// Relative jumps count from the instruction after them: 8000 + 2 + 10 = 8012, and F0 is -16,
// giving 7FF2. DJNZ decrements before it tests, so B=00 becomes FF and jumps. A conditional JP
// costs 10 T-states either way, but JR, CALL and RET cost more when taken: 12 against 7, 17
// against 10 and 11 against 5. CALL pushes 8003 and RST 8001, the address after each. A row that
// falls through names no PC.
INSTANTIATE_TEST_SUITE_P(Cpu, Jumps, ::testing::Values(
    instruction_case{"JP_nn", "C3 00 90", "", "PC=9000", 10},
    instruction_case{"JP_NZ_taken", "C2 00 90", "", "PC=9000", 10},
    instruction_case{"JP_NZ_not_taken", "C2 00 90", "F=40", "", 10},
    instruction_case{"JP_PE_taken", "EA 00 90", "F=04", "PC=9000", 10},
    instruction_case{"JP_PO_not_taken", "E2 00 90", "F=04", "", 10},
    instruction_case{"JP_M_taken", "FA 00 90", "F=80", "PC=9000", 10},
    instruction_case{"JP_P_not_taken", "F2 00 90", "F=80", "", 10},
    instruction_case{"JP_HL", "E9", "", "PC=9000", 4},
    instruction_case{"JR_forward", "18 10", "", "PC=8012", 12},
    instruction_case{"JR_backward", "18 F0", "", "PC=7FF2", 12},
    instruction_case{"JR_NZ_not_taken", "20 10", "F=40", "", 7},
    instruction_case{"JR_Z_taken", "28 10", "F=40", "PC=8012", 12},
    instruction_case{"JR_C_taken", "38 10", "F=01", "PC=8012", 12},
    instruction_case{"JR_NC_not_taken", "30 10", "F=01", "", 7},
    instruction_case{"DJNZ_taken", "10 10", "B=02", "B=01 PC=8012", 13},
    instruction_case{"DJNZ_B_1_falls_through", "10 10", "B=01", "B=00", 8},
    instruction_case{"DJNZ_B_0_wraps_taken", "10 10", "B=00", "B=FF PC=8012", 13},
    instruction_case{"CALL_nn", "CD 00 90", "", "PC=9000 SP=EFFE (EFFF)=80 (EFFE)=03", 17},
    instruction_case{"CALL_Z_not_taken", "CC 00 90", "", "", 10},
    instruction_case{"CALL_C_taken", "DC 00 90", "F=01", "PC=9000 SP=EFFE (EFFF)=80 (EFFE)=03", 17},
    instruction_case{"CALL_PO_taken", "E4 00 90", "", "PC=9000 SP=EFFE", 17},
    instruction_case{"RET", "C9", "(F000)=34 (F001)=12", "PC=1234 SP=F002", 10},
    instruction_case{"RET_NC_taken", "D0", "(F000)=34 (F001)=12", "PC=1234 SP=F002", 11},
    instruction_case{"RET_Z_not_taken", "C8", "", "", 5},
    instruction_case{"RET_M_taken", "F8", "F=80 (F000)=34 (F001)=12", "PC=1234 SP=F002", 11},
    instruction_case{"RST_38", "FF", "", "PC=0038 SP=EFFE (EFFF)=80 (EFFE)=01", 11},
    instruction_case{"RST_08", "CF", "", "PC=0008 SP=EFFE (EFFF)=80 (EFFE)=01", 11}
), case_name);

class CbPrefix : public ::testing::TestWithParam<instruction_case> {};
TEST_P(CbPrefix, Executes) { check_instruction(GetParam()); }
// The low three bits of the second byte pick the operand, with 6 for (HL). These rotates set S, Z
// and parity from the result: SRA keeps the sign, so 81 becomes C0 with S, even parity and the 1
// that fell out, F=85. SLL moves a 1 into bit 0, so 00 becomes 01. BIT 0 on 28 finds a zero: Z,
// P/V and H, bits 5 and 3 of the byte and the kept C add up to 7D. On (HL), BIT takes 12 T-states
// and the writing operations 15.
INSTANTIATE_TEST_SUITE_P(Cpu, CbPrefix, ::testing::Values(
    instruction_case{"RLC_B", "CB 00", "B=81", "B=03 F=05", 8},
    instruction_case{"RRC_C", "CB 09", "C=01", "C=80 F=81", 8},
    instruction_case{"RL_D_to_zero", "CB 12", "D=80", "D=00 F=45", 8},
    instruction_case{"RR_E_carry_in", "CB 1B", "E=00 F=01", "E=80 F=80", 8},
    instruction_case{"SLA_H", "CB 24", "H=C0", "H=80 F=81", 8},
    instruction_case{"SRA_L_keeps_bit_7", "CB 2D", "L=81", "L=C0 F=85", 8},
    instruction_case{"SLL_B_80", "CB 30", "B=80", "B=01 F=01", 8},
    instruction_case{"SLL_A_00", "CB 37", "A=00", "A=01 F=00", 8},
    instruction_case{"SRL_A_to_zero", "CB 3F", "A=01", "A=00 F=45", 8},
    instruction_case{"RLC_HL_memory", "CB 06", "(9000)=80", "(9000)=01 F=01", 15},
    instruction_case{"RR_HL_memory", "CB 1E", "(9000)=02 F=01", "(9000)=81 F=84", 15},
    instruction_case{"BIT_7_A_no_S", "CB 7F", "A=80", "F=10", 8},
    instruction_case{"BIT_3_B_bits_53_from_register", "CB 58", "B=08", "F=18", 8},
    instruction_case{"BIT_0_HL_memory_28", "CB 46", "F=01 (9000)=28", "F=7D", 12},
    instruction_case{"BIT_7_HL_memory_80_no_S", "CB 7E", "(9000)=80", "F=10", 12},
    instruction_case{"RES_0_HL_memory", "CB 86", "F=D7 (9000)=FF", "(9000)=FE", 15},
    instruction_case{"SET_0_HL_memory", "CB C6", "(9000)=00", "(9000)=01", 15},
    instruction_case{"RES_3_C", "CB 99", "C=FF", "C=F7", 8},
    instruction_case{"SET_7_A", "CB FF", "A=00", "A=80", 8}
), case_name);

// Unlike a fixture that resets in SetUp, this one does nothing, so a new test here has to call
// machine_reset itself before it counts port accesses.
class Io : public ::testing::Test {};

// A serves twice in OUT (n),A: it is the high byte of the port address and the value written,
// hence 17 in two places of the expected access. F starts at 5A so that a changed flag would show.
TEST_F(Io, OutNAPassesAAsHighByteAndValue) {
    machine_reset();
    cpu_state s = base_state();
    apply_registers(s, "A=17 F=5A");
    poke(0x8000, hex_bytes("D3 FE"));
    uint64_t used;
    cpu_state got = cpu_run_state(s, 1000, 0x8002, &used);
    // The size is asserted first, because reading element 0 of an empty list would be undefined
    // behaviour.
    ASSERT_EQ(1u, machine.outs.size());
    EXPECT_EQ((port_access{0x17, 0xFE, 0x17, 11}), machine.outs[0]);
    EXPECT_EQ(0x5A, got.f);
    EXPECT_EQ(11u, used);
}

// The high byte of the port must be A as it was before the read, 12, although the same instruction
// then overwrites A with the FF that came in. An IN r,(C) reading FF would set S and parity; this
// form has to leave F at 00.
TEST_F(Io, InANReadsPortAAndNLeavesFlags) {
    machine_reset();
    cpu_state s = base_state();
    apply_registers(s, "A=12 F=00");
    poke(0x8000, hex_bytes("DB FE"));
    cpu_state got = cpu_run_state(s, 1000, 0x8002);
    ASSERT_EQ(1u, machine.ins.size());
    EXPECT_EQ((port_access{0x12, 0xFE, 0xFF, 11}), machine.ins[0]);
    EXPECT_EQ(0xFF, got.a);
    EXPECT_EQ(0x00, got.f);
}

// The 49 LD r,r' opcodes and the 64 ALU A,r opcodes name their registers by
// bit fields (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 6 (HL), 7 A): every one moves or
// uses the register its fields name.
uint8_t &reg_by_field(cpu_state &s, int field) {
    // The order of the array is the Z80 register encoding, so it must not be rearranged. Field 6
    // stands for memory and has no register: callers must leave it out, as its null entry would be
    // dereferenced. The result is a reference into the state passed in, so assigning to it changes
    // that state.
    uint8_t *regs[8] = {&s.b, &s.c, &s.d, &s.e, &s.h, &s.l, nullptr, &s.a};
    return *regs[field];
}

TEST(RegisterFields, LdRR) {
    for (int dst = 0; dst < 8; dst++) {
        for (int src = 0; src < 8; src++) {
            // With 6 on one side the instruction goes through memory at HL, and with 6 on both
            // sides the opcode is 76, HALT, so neither belongs in a register-to-register check.
            if (dst == 6 || src == 6) continue;
            machine_reset();
            cpu_state s = base_state();
            // The registers get 11, 22, 33 and so on up to 88 for A, all different, so a wrong
            // source register shows in the value moved.
            for (int k = 0; k < 8; k++)
                if (k != 6) reg_by_field(s, k) = uint8_t(0x11 * (k + 1));
            // The destination sits in bits 3 to 5 and the source in bits 0 to 2. For dst 0 and src
            // 1 this is 41, LD B,C.
            cpu_memory[0x8000] = uint8_t(0x40 | dst << 3 | src);
            cpu_state want = s;
            want.pc = 0x8001;
            want.r = 1;
            // The source is read from the untouched start state. When both fields are the same
            // nothing but PC and R may change.
            reg_by_field(want, dst) = reg_by_field(s, src);
            uint64_t used;
            cpu_state got = cpu_run_state(s, 100, 0x8001, &used);
            // Comparing the whole state catches a write to a register other than the destination,
            // which a look at the destination alone would miss.
            EXPECT_TRUE(same_state(want, got)) << "LD " << dst << "," << src;
            EXPECT_EQ(4u, used);
        }
    }
}

// RES 0,r and SET 7,r on every register field: only the named register
// changes, F is kept (8 T). DDCB d 80+r / C0+r (FDCB alike) change the byte
// at IX+d and copy it into the register as well, IXh and IXl untouched (23 T).
TEST(RegisterFields, CbResSetOperand) {
    for (int field = 0; field < 8; field++) {
        if (field == 6) continue;
        // Zero stands for no prefix and selects the plain two-byte CB form.
        for (const int prefix : {0x00, 0xDD, 0xFD}) {
            for (const bool set : {false, true}) {
                machine_reset();
                cpu_state s = base_state();
                for (int k = 0; k < 8; k++)
                    if (k != 6) reg_by_field(s, k) = uint8_t(0x11 * (k + 1));
                // The operation byte is built from its fields: F8 is SET 7 and 80 is RES 0, each
                // with the register field in the low three bits. Field 0 gives F8 for SET 7,B and
                // 80 for RES 0,B.
                const uint8_t op = uint8_t((set ? 0xF8 : 0x80) | field);
                cpu_state want = s;
                // The prefixed forms take their operand from memory, not from the register. 5A is
                // none of the values the registers were filled with, so the copy into the register
                // is visible even for RES 0, which leaves 5A as it is; SET 7 makes it DA.
                const uint8_t byte = prefix ? 0x5A : reg_by_field(s, field);
                const uint8_t result = set ? uint8_t(byte | 0x80) : uint8_t(byte & 0xFE);
                reg_by_field(want, field) = result;
                uint64_t tstates = 8;
                // This is the address the displacement FD, which is -3, reaches from IX=A000 or
                // IY=B000: 9FFD or AFFD. Without a prefix it is worked out from IX all the same,
                // so the memory check below can show that the plain form leaves that byte alone.
                const uint16_t at = uint16_t((prefix == 0xFD ? s.iy : s.ix) - 3);
                if (prefix) {
                    cpu_memory[at] = byte;
                    poke(0x8000, {uint8_t(prefix), 0xCB, 0xFD, op});
                    want.pc = 0x8004;
                    // Only the prefix and the CB count in R. The displacement and the operation
                    // byte do not, so four bytes of code still add 2, the same as the two bytes of
                    // the plain form.
                    want.r = 2;
                    tstates = 23;
                } else {
                    poke(0x8000, {0xCB, op});
                    want.pc = 0x8002;
                    want.r = 2;
                }
                uint64_t used;
                // The stop address is the PC expected after the instruction, so it has to follow
                // the code length, 2 or 4 bytes, set in the branches above.
                cpu_state got = cpu_run_state(s, 100, want.pc, &used);
                EXPECT_TRUE(same_state(want, got)) << std::hex << prefix << " CB " << int(op);
                // For a prefixed form memory must hold the same result as the register; for a
                // plain one the byte must still be 0.
                EXPECT_EQ(prefix ? result : 0, cpu_memory[at]);
                EXPECT_EQ(tstates, used);
            }
        }
    }
}

TEST(RegisterFields, AluOperand) {
    // ADD A,r with A = 0: A takes the operand (for ADD A,A: twice A).
    for (int src = 0; src < 8; src++) {
        machine_reset();
        cpu_state s = base_state();
        // Small distinct values tell the operands apart: B gives 1, C gives 2, and so on up to E
        // with 4.
        for (int k = 0; k < 8; k++)
            if (k != 6) reg_by_field(s, k) = uint8_t(k + 1);
        // These three lines must come after the fill, which also wrote A, H and L. A=0 makes the
        // sum equal to the operand, and HL=9000 points field 6 at the byte 42 set below.
        s.a = 0x00;
        s.h = 0x90;
        s.l = 0x00;
        cpu_memory[0x9000] = 0x42;
        cpu_memory[0x8000] = uint8_t(0x80 | src);
        cpu_state got = cpu_run_state(s, 100, 0x8001);
        // Field 6 is settled before reg_by_field could be called with it. For field 7 the operand
        // is A itself, 0 + 0 = 0; H and L count with their new values, 90 and 00.
        uint8_t want = src == 6 ? 0x42 : src == 7 ? 0x00 : reg_by_field(s, src);
        EXPECT_EQ(want, got.a) << "ADD A," << src;
    }
}

} // namespace
