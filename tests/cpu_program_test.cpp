// A whole Z80 program, assembled from the source below, run to its end through
// the test entry. Every result is worked out by hand in the comments; the
// first part's T-states too.
#include "cpu_machine.h"
#include "run.h"

namespace {

// The multiplication takes A's bits from the top: each round doubles HL, shifts A left and adds DE
// if a 1 fell out. What RLA moves into the bottom of A cannot reach the top within eight rounds,
// so it does no harm. CPIR counts down from 0 over 13 bytes, terminator included, leaving BC=FFF3,
// and FFFF - FFF3 = 000C. The OR A before that SBC clears the carry, which would otherwise take
// one more off.
const char *const program = R"(
r_sum   equ 0A000h
r_mul   equ 0A002h
r_fib   equ 0A010h
r_sort  equ 0A020h
r_bcd   equ 0A030h
r_len   equ 0A032h
r_stack equ 0A034h

        org 8000h
; Sum of 1..100 = 5050 = 13BAh.
; T: 10 + 10 + 4 + 7 + 100 * (4 + 11) + 99 * 13 + 8 + 16 + 10 = 2852
        ld sp,0F000h
        ld hl,0
        ld d,h
        ld b,100
sum:    ld e,b
        add hl,de
        djnz sum
        ld (r_sum),hl
        jp part2

        org 8100h
part2:
; 123 * 45 = 5535 = 159Fh by shift and add, in a subroutine.
        ld de,123
        ld a,45
        call mul
        ld (r_mul),hl
; The first 12 Fibonacci numbers through (IX+d): 1 1 2 3 5 8 13 21 34 55 89 144.
        ld ix,r_fib
        ld (ix+0),1
        ld (ix+1),1
        ld b,10
fib:    ld a,(ix+0)
        add a,(ix+1)
        ld (ix+2),a
        inc ix
        djnz fib
; Bubble sort of 8 bytes, ascending: 0 5 17 17 42 99 128 200.
        ld hl,sdata
        ld de,r_sort
        ld bc,8
        ldir
        ld c,7
pass:   ld hl,r_sort
        ld b,c
step:   ld a,(hl)
        inc hl
        cp (hl)
        jr c,keep
        jr z,keep
        ld e,(hl)
        ld (hl),a
        dec hl
        ld (hl),e
        inc hl
keep:   djnz step
        dec c
        jr nz,pass
; BCD 1999 + 0001 = 2000: 99h + 01h = 9Ah -> 00h carry; 19h + 0 + 1 = 1Ah -> 20h.
        ld a,(bcd_a)
        add a,01h
        daa
        ld (r_bcd),a
        ld a,(bcd_a+1)
        adc a,00h
        daa
        ld (r_bcd+1),a
; Length of a zero-terminated text with CPIR from BC = 0: 12.
        ld hl,text
        ld bc,0
        xor a
        cpir
        ld hl,0FFFFh
        or a
        sbc hl,bc
        ld (r_len),hl
; The stack pointer is back where the program set it.
        ld (r_stack),sp
        jp done

mul:    ld hl,0
        ld b,8
mbit:   add hl,hl
        rla
        jr nc,mnext
        add hl,de
mnext:  djnz mbit
        ret

sdata:  db 5, 200, 17, 0, 99, 42, 17, 128
bcd_a:  dw 1999h
text:   db "HELLO, WORLD", 0

        org 9000h
done:   halt
)";

TEST(Program, RunsToItsEndWithHandWorkedResults) {
    machine_reset();
    const auto code = assemble_z80(program);
    // The assembled image is one block with the gaps between the ORG sections included, so an
    // offset in it plus 8000h is the address and a single poke places everything.
    ASSERT_EQ(0x1001u, code.size());   // 8000h to the HALT at 9000h
    poke(0x8000, std::vector<uint8_t>(code.begin(), code.end()));

    cpu_state s = base_state();
    uint64_t used;
    // The budget lies far above the 2852 T-states needed, so the run should end by reaching part2.
    // The check on PC below tells that apart from a run that used up its budget.
    s = cpu_run_state(s, 1'000'000, 0x8100, &used);
    ASSERT_EQ(0x8100, s.pc);
    EXPECT_EQ(2852u, used);
    EXPECT_EQ(0xBA, cpu_memory[0xA000]);
    EXPECT_EQ(0x13, cpu_memory[0xA001]);

    // The second run takes the state the first one returned, so SP and the registers carry over.
    // It stops on arrival at the HALT.
    s = cpu_run_state(s, 1'000'000, 0x9000, &used);
    ASSERT_EQ(0x9000, s.pc);
    EXPECT_TRUE(memory_matches("(A002)=9F (A003)=15"));
    // The end pointer is exclusive: A010 up to A01C is twelve bytes, one for each number.
    const std::vector<uint8_t> fib(cpu_memory + 0xA010, cpu_memory + 0xA01C);
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144}), fib);
    const std::vector<uint8_t> sorted(cpu_memory + 0xA020, cpu_memory + 0xA028);
    EXPECT_EQ((std::vector<uint8_t>{0, 5, 17, 17, 42, 99, 128, 200}), sorted);
    EXPECT_TRUE(memory_matches("(A030)=00 (A031)=20"));
    EXPECT_TRUE(memory_matches("(A032)=0C (A033)=00"));
    EXPECT_TRUE(memory_matches("(A034)=00 (A035)=F0"));
    EXPECT_TRUE(machine.tick_tstates.empty());
}

// The comparison every table relies on names each differing field.
TEST(StateCompare, NamesEveryDifferingField) {
    cpu_state x = base_state(), y = x;
    // HL' is set as a pair but reported as two halves, and both differ from the base state, so the
    // message must name H' and L' separately.
    apply_registers(y, "A=11 HL'=1234 IX=0001 PENDING=1");
    // The first argument is the expected state and the second the one got; swapping them would
    // turn every pair of values below around.
    const std::string message = same_state(x, y).message();
    for (const char *part : {"A: expected 10, got 11", "H': expected 01, got 12", "L': expected 02, got 34",
                             "IX: expected A000, got 0001", "PENDING: expected 00, got 01"})
        EXPECT_NE(std::string::npos, message.find(part)) << part << " in " << message;
    // The leading space ties the search to a field called exactly B, not to a longer name that
    // ends in B.
    EXPECT_EQ(std::string::npos, message.find(" B:"));
    EXPECT_TRUE(same_state(x, x));
}

} // namespace
