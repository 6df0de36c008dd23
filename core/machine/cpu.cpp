// The Z80 processor that runs a track's own player code. cpu_run_track starts
// it with the registers from the track's records, on the flat 64 KiB
// cpu_memory that the track start has filled; it executes with Zilog's T-state
// counts and no contention, and counts the T-states of the current frame in
// tstates. Before every opcode fetch (also between a DD/FD prefix and its
// opcode) it checks for the frame end; there it calls player_frame_tick,
// carries the excess into the next frame and raises the frame interrupt, which
// stays pending until it is accepted. Only IN and OUT leave the core, through
// port_in and port_out, after the instruction's T-states have been counted;
// the player's loop leaves out the OUTs that the ports take in line (the
// beeper's level again, or an edge into its batch).
// Idle time costs nothing: HALT, DJNZ to itself and the counted loops (a
// DEC r, or a DEC rr whose halves are OR-ed into A, closed by JR NZ or JP NZ)
// run ahead in one step to their bound, with the same result as pass by pass;
// LDIR and LDDR repeat their passes in place.
//
// The register file lives in local variables of one run loop, BC, DE, HL,
// IX and IY as 16-bit pairs. The unprefixed opcodes, the DD and the FD
// opcodes (those each prefix changes, written once for IX and IY, the others
// the unprefixed ones) and DDCB/FDCB are reached through tables of labels, CB
// and ED by a switch each. The loop is a template instantiated for the player
// and for the test entry with its extra stop conditions, each with and
// without the idle loops in closed form.
#include "cpu.h"

#include <cstring>
#include <utility>

#include "machine.h"
#include "player.h"
#include "ports.h"

uint8_t cpu_memory[65536];
uint64_t tstates = 0;
uint64_t frame_tstates = spectrum_frame_tstates;
int cpu_skip_idle_loops = 1;
uint64_t cpu_closed_form_passes = 0;

namespace {

// F: S Z 5 H 3 P/V N C
constexpr uint8_t FLAG_C = 0x01, FLAG_N = 0x02, FLAG_PV = 0x04, FLAG_3 = 0x08;
constexpr uint8_t FLAG_H = 0x10, FLAG_5 = 0x20, FLAG_Z = 0x40, FLAG_S = 0x80;
constexpr uint8_t FLAGS_53 = FLAG_5 | FLAG_3;
constexpr uint8_t FLAGS_SZP = FLAG_S | FLAG_Z | FLAG_PV;

using byte_table = std::array<uint8_t, 256>;

constexpr byte_table make_parity() {
    byte_table t{};
    for (int v = 0; v < 256; v++) {
        int bits = 0;
        for (int b = 0; b < 8; b++) bits += (v >> b) & 1;
        t[v] = (bits & 1) ? 0x00 : FLAG_PV;
    }
    return t;
}

constexpr byte_table parity = make_parity();

// S, Z and bits 5 and 3 of a result byte, then the same with its parity.
constexpr byte_table make_sz53(bool with_parity) {
    byte_table t{};
    for (int v = 0; v < 256; v++)
        t[v] = uint8_t((v & (FLAG_S | FLAGS_53)) | (v == 0 ? FLAG_Z : 0) | (with_parity ? parity[v] : 0));
    return t;
}

// INC and DEC flags (C excluded) by the result: H from the low nibble's carry or
// borrow, P/V at the signed overflow to 0x80 or to 0x7F.
constexpr byte_table make_inc_dec(bool dec) {
    byte_table t = make_sz53(false);
    for (int v = 0; v < 256; v++) {
        if (dec) t[v] |= uint8_t(FLAG_N | ((v & 0x0F) == 0x0F ? FLAG_H : 0) | (v == 0x7F ? FLAG_PV : 0));
        else t[v] |= uint8_t(((v & 0x0F) == 0 ? FLAG_H : 0) | (v == 0x80 ? FLAG_PV : 0));
    }
    return t;
}

// H, P/V and C of an 8-bit addition or subtraction (with or without the
// carry in), read from the carries, or borrows, into bits 4, 7 and 8 of the
// result. Of a + v + c or a - v - c, bit k of a ^ v ^ result is the carry
// (borrow) into bit k, and bit 8 the carry (borrow) out of bit 7; so H is
// bit 4, C bit 8 and the signed overflow P/V bit 7 differing from bit 8.
// Indexed by bits 8-4 of a ^ v ^ result.
constexpr std::array<uint8_t, 32> make_carry_flags() {
    std::array<uint8_t, 32> t{};
    for (int k = 0; k < 32; k++) {
        const int x = k << 4, into7 = (x >> 7) & 1, out7 = (x >> 8) & 1;
        t[k] = uint8_t((x & FLAG_H) | (into7 != out7 ? FLAG_PV : 0) | (out7 ? FLAG_C : 0));
    }
    return t;
}

// All of them in one object, so that the host reaches each from one base
// address, which it then keeps or makes once for several lookups.
struct flag_table_set {
    byte_table sz53, sz53p, inc, dec;
    std::array<uint8_t, 32> carry;
};

constexpr flag_table_set flag_tables = {make_sz53(false), make_sz53(true), make_inc_dec(false),
                                        make_inc_dec(true), make_carry_flags()};
constexpr const byte_table &sz53_table = flag_tables.sz53;
constexpr const byte_table &sz53p_table = flag_tables.sz53p;
constexpr const byte_table &inc_table = flag_tables.inc;
constexpr const byte_table &dec_table = flag_tables.dec;
constexpr const std::array<uint8_t, 32> &carry_flags = flag_tables.carry;

} // namespace

const std::array<uint8_t, 256> parity_table = parity;

namespace {

// ---- memory and register pairs (all addresses wrap at 64 KiB) ----

inline uint16_t pair(uint8_t hi, uint8_t lo) { return uint16_t(hi << 8 | lo); }

inline void set_pair(uint8_t &hi, uint8_t &lo, unsigned v) {
    hi = uint8_t(v >> 8);
    lo = uint8_t(v);
}

// B, C, D, E, H, L (and IXh, IXl) are kept as the halves of their pairs, which
// the host keeps in registers of its own where six bytes would not fit.
inline uint8_t hi(uint16_t rr) { return uint8_t(rr >> 8); }
inline uint8_t lo(uint16_t rr) { return uint8_t(rr); }
inline void set_hi(uint16_t &rr, unsigned v) { rr = uint16_t((rr & 0x00FF) | (v & 0xFF) << 8); }
inline void set_lo(uint16_t &rr, unsigned v) { rr = uint16_t((rr & 0xFF00) | (v & 0xFF)); }

inline uint16_t read16(uint16_t addr) {
    return uint16_t(cpu_memory[addr] | cpu_memory[uint16_t(addr + 1)] << 8);
}

inline void write16(uint16_t addr, unsigned v) {
    cpu_memory[addr] = uint8_t(v);
    cpu_memory[uint16_t(addr + 1)] = uint8_t(v >> 8);
}

// The byte at PC, PC moved on past it.
inline uint8_t fetch8(uint16_t &pc) {
    const uint8_t v = cpu_memory[pc];
    pc = uint16_t(pc + 1);
    return v;
}

inline uint16_t fetch16(uint16_t &pc) {
    uint16_t v = read16(pc);
    pc = uint16_t(pc + 2);
    return v;
}

// A push stores the high byte at SP - 1 and the low byte at SP - 2.
inline void push16(uint16_t &sp, unsigned v) {
    sp = uint16_t(sp - 1);
    cpu_memory[sp] = uint8_t(v >> 8);
    sp = uint16_t(sp - 1);
    cpu_memory[sp] = uint8_t(v);
}

inline uint16_t pop16(uint16_t &sp) {
    uint16_t v = read16(sp);
    sp = uint16_t(sp + 2);
    return v;
}

// ---- 8-bit arithmetic on A ----
// ADD/ADC: H = carry out of bit 3, P/V = signed overflow, C = carry out of bit 7.
// SUB/SBC/CP: H = borrow from bit 4, N = 1, C = borrow; CP takes S, Z and bits
// 5 and 3 from A - operand and leaves A. AND sets H; AND/XOR/OR set parity.

// H, P/V and C by carry_flags, from the carries into bits 4, 7 and 8.
inline void add8(uint8_t &a, uint8_t &f, unsigned v, unsigned carry) {
    unsigned res = a + v + carry;
    f = uint8_t(sz53_table[res & 0xFF] | carry_flags[((a ^ v ^ res) >> 4) & 0x1F]);
    a = uint8_t(res);
}

inline uint8_t sub8(uint8_t a, uint8_t &f, unsigned v, unsigned carry) {
    unsigned res = a - v - carry;
    f = uint8_t(sz53_table[res & 0xFF] | carry_flags[((a ^ v ^ res) >> 4) & 0x1F] | FLAG_N);
    return uint8_t(res);
}

inline void alu_add(uint8_t &a, uint8_t &f, uint8_t v) { add8(a, f, v, 0); }
inline void alu_adc(uint8_t &a, uint8_t &f, uint8_t v) { add8(a, f, v, f & FLAG_C); }
inline void alu_sub(uint8_t &a, uint8_t &f, uint8_t v) { a = sub8(a, f, v, 0); }
inline void alu_sbc(uint8_t &a, uint8_t &f, uint8_t v) { a = sub8(a, f, v, f & FLAG_C); }
inline void alu_cp(uint8_t &a, uint8_t &f, uint8_t v) { sub8(a, f, v, 0); }

inline void alu_and(uint8_t &a, uint8_t &f, uint8_t v) {
    a &= v;
    f = sz53p_table[a] | FLAG_H;
}

inline void alu_xor(uint8_t &a, uint8_t &f, uint8_t v) {
    a ^= v;
    f = sz53p_table[a];
}

inline void alu_or(uint8_t &a, uint8_t &f, uint8_t v) {
    a |= v;
    f = sz53p_table[a];
}

inline uint8_t inc8(uint8_t v, uint8_t &f) {
    v = uint8_t(v + 1);
    f = (f & FLAG_C) | inc_table[v];
    return v;
}

inline uint8_t dec8(uint8_t v, uint8_t &f) {
    v = uint8_t(v - 1);
    f = (f & FLAG_C) | dec_table[v];
    return v;
}

// The same on the high half of a pair, counted on the pair itself: its low
// half is untouched by a step of 0x100 modulo 0x10000.
inline void inc_hi(uint16_t &rr, uint8_t &f) {
    rr = uint16_t(rr + 0x100);
    f = (f & FLAG_C) | inc_table[rr >> 8];
}

inline void dec_hi(uint16_t &rr, uint8_t &f) {
    rr = uint16_t(rr - 0x100);
    f = (f & FLAG_C) | dec_table[rr >> 8];
}

// DAA: the correction 0x06 for a low nibble above 9 or H, 0x60 for A >= 0xA0 or
// C; after an addition also 0x60 for a low nibble above 9 with A >= 0x91. Added
// after an addition, subtracted after a subtraction (N); N is kept.
inline void daa(uint8_t &a, uint8_t &f) {
    const unsigned lo = a & 0x0F, carry = f & FLAG_C;
    unsigned corr = (lo > 9 || (f & FLAG_H)) ? 0x06 : 0x00;
    if (a >= 0xA0 || carry) corr |= 0x60;
    unsigned res, new_c, new_h;
    if (!(f & FLAG_N)) {
        if (lo > 9 && a >= 0x91) corr |= 0x60;
        res = a + corr;
        new_c = carry | (res > 0xFF);
        new_h = (lo + (corr & 0x0F)) > 0x0F;
    } else {
        res = a - corr;
        new_c = carry | (a < corr);
        new_h = lo < (corr & 0x0F);
    }
    a = uint8_t(res);
    f = uint8_t(sz53p_table[a] | (f & FLAG_N) | (new_h ? FLAG_H : 0) | new_c);
}

// ADD HL,rr (and IX, IY): S, Z, P/V kept, bits 5 and 3 from the result's high
// byte, H = carry out of bit 11, N = 0, C = carry out of bit 15.
inline void add16(uint16_t &xx, uint8_t &f, unsigned rr) {
    unsigned x = xx, res = x + rr;
    f = uint8_t((f & FLAGS_SZP) | ((res >> 8) & FLAGS_53) | (((x ^ rr ^ res) >> 8) & FLAG_H) | (res >> 16));
    xx = uint16_t(res);
}

// ADC HL,rr and SBC HL,rr: S, Z from the 16-bit result, bits 5 and 3 from its
// high byte, H from bit 11 / 12, P/V = signed overflow.
inline void adc16(uint16_t &hl, uint8_t &f, unsigned rr) {
    unsigned x = hl, res = x + rr + (f & FLAG_C);
    f = uint8_t(((res >> 8) & (FLAG_S | FLAGS_53)) | ((res & 0xFFFF) ? 0 : FLAG_Z) |
                (((x ^ rr ^ res) >> 8) & FLAG_H) | (((x ^ rr ^ 0x8000) & (x ^ res) & 0x8000) >> 13) |
                (res >> 16));
    hl = uint16_t(res);
}

inline void sbc16(uint16_t &hl, uint8_t &f, unsigned rr) {
    unsigned x = hl, res = x - rr - (f & FLAG_C);
    f = uint8_t(((res >> 8) & (FLAG_S | FLAGS_53)) | ((res & 0xFFFF) ? 0 : FLAG_Z) |
                (((x ^ rr ^ res) >> 8) & FLAG_H) | (((x ^ rr) & (x ^ res) & 0x8000) >> 13) | FLAG_N |
                ((res >> 16) & FLAG_C));
    hl = uint16_t(res);
}

// ---- rotates and shifts ----
// RLCA, RRCA, RLA, RRA: S, Z, P/V kept, bits 5 and 3 from the new A, H = N = 0.
inline void rotate_a(uint8_t &a, uint8_t &f, uint8_t res, unsigned carry_out) {
    a = res;
    f = uint8_t((f & FLAGS_SZP) | (a & FLAGS_53) | carry_out);
}

// CB kinds 0-7: RLC RRC RL RR SLA SRA SLL SRL; flags from the result with
// parity, C = the bit shifted out. SLL shifts a 1 into bit 0.
inline uint8_t cb_rotate(unsigned kind, uint8_t v, uint8_t &f) {
    unsigned res, carry;
    switch (kind & 7) {
    case 0: carry = v >> 7; res = v << 1 | carry; break;
    case 1: carry = v & 1; res = v >> 1 | carry << 7; break;
    case 2: carry = v >> 7; res = v << 1 | (f & FLAG_C); break;
    case 3: carry = v & 1; res = v >> 1 | (f & FLAG_C) << 7; break;
    case 4: carry = v >> 7; res = v << 1; break;
    case 5: carry = v & 1; res = v >> 1 | (v & 0x80); break;
    case 6: carry = v >> 7; res = v << 1 | 1; break;
    default: carry = v & 1; res = v >> 1; break;
    }
    res &= 0xFF;
    f = uint8_t(sz53p_table[res] | carry);
    return uint8_t(res);
}

// BIT b: S = 0 always, Z and P/V set when the bit is 0, H = 1, N = 0, bits 5 and
// 3 from the tested byte, C kept.
inline void bit_test(unsigned bit, uint8_t v, uint8_t &f) {
    f = uint8_t((f & FLAG_C) | FLAG_H | (v & FLAGS_53) | (((v >> bit) & 1) ? 0 : FLAG_Z | FLAG_PV));
}

// The T-states taken off the clock since the run began: the lengths of the
// frames ended, and what a port call took off. The test entry counts the
// T-states it ran with them.
uint64_t clock_taken = 0;

// Past a frame's end: the player's tick, repeated while paused, then the next
// frame begins with the excess of the old one. 0 when the track must stop.
[[gnu::noinline]] int next_frame() {
    const uint64_t before = tstates;
    do {
        if (!player_frame_tick()) return 0;
    } while (playing && paused);
    tstates -= frame_tstates;
    clock_taken += before - tstates;
    return 1;
}

// IN at port (high, low) with the clock at t, which it leaves in tstates. The
// ports change the clock only in the switch to the CPC, which takes the CPC's
// frame length off a clock already past that length. A Spectrum frame ends
// before the clock gets there, so the player never meets it, and only the test
// entry, which runs frames of any length, counts it: counted in the player
// too, it would cost every port call.
template <bool Test>
inline uint8_t io_read(uint64_t t, uint8_t high, uint8_t low) {
    tstates = t;
    const uint8_t value = uint8_t(port_in(high, low));
    if constexpr (Test) clock_taken += t - tstates;
    return value;
}

// The loop stops before an opcode fetch at one bound, limit: the frame length
// while no interrupt can be accepted, 0 while one can (and in the test entry
// no more than its stop), so that a single test leads to the frame end, the
// interrupt acceptance and the test's stops. It keeps the clock in a local, t,
// counted from that bound (tstates is its upper 40 bits plus limit, modulo
// 2^64), so that the test is the sign of t, which the host's addition of an
// instruction's T-states already gives. The low 24 bits of t count R: the
// counter's 7 bits plus the advances since the bound was last set, which
// carry no further than bit 23 in that time (a bound no more than 2^24
// T-states ahead, at least 4 T-states an advance), so that one addition
// counts an opcode's T-states and the advance of the next fetch. The shared
// variables are written before and read back after every call that may look
// at or change them.
constexpr unsigned clock_shift = 24;
constexpr uint64_t r_bits = (uint64_t(1) << clock_shift) - 1;
constexpr uint64_t longest_bound = uint64_t(1) << clock_shift;
constexpr uint64_t TS(uint64_t tstates) { return tstates << clock_shift; }
#define R_STEP 1
#define RELATIVE() uint64_t(int64_t(t) >> clock_shift)
#define CLOCK() (RELATIVE() + limit)
#define AT_BOUND() (int64_t(t) >= 0)
#define SET_CLOCK(now) t = TS((now) - limit) | (t & r_bits)

#define SET_LIMIT()                                                            \
    {                                                                          \
        const uint64_t now = CLOCK();                                          \
        limit = (pending & iff1) ? 0 : frame_tstates;                          \
        if constexpr (Test) {                                                  \
            const uint64_t done = clock_taken + now - t_start;                 \
            if (done >= max_tstates) limit = 0;                                \
            else if (limit > now && max_tstates - done < limit - now) limit = now + (max_tstates - done); \
        }                                                                      \
        if (limit > now && limit - now > longest_bound) limit = now + longest_bound; \
        t = TS(now - limit) | (t & 0x7F);                                      \
    }

// At or past the frame's end: the next frame, and the frame interrupt raised.
#define PASS_FRAME_END()                                                       \
    if (CLOCK() >= frame_tstates) {                                            \
        tstates = CLOCK();                                                     \
        if (!next_frame()) goto out;                                           \
        SET_CLOCK(tstates);                                                    \
        pending = 1;                                                           \
    }

// IN and OUT after the instruction's T-states; the clock goes on by what the
// call changed of it. Of what the bound comes from, the player's ports change
// only the frame length, in the switch to the CPC, and only to the longer
// CPC frame: the bound kept is then early, and its stop sets it anew, so the
// player's loop keeps it. The test entry's ports may change anything, and
// the bound is set anew after each.
static_assert(cpc_frame_tstates >= spectrum_frame_tstates);

#define PORT_IN(dst, high, low)                                                \
    {                                                                          \
        const uint64_t sent = CLOCK();                                         \
        dst = io_read<Test>(sent, high, low);                                  \
        t += TS(tstates - sent);                                               \
    }                                                                          \
    if constexpr (Test) SET_LIMIT()

// OUT passes its clock as the stamp and takes off the clock what the call
// returns, without tstates on either way: a beeper engine makes one every
// 30 T-states. The player's loop makes no call for a write to the beeper that
// the ports take in line (the level again, or an edge into the batch); the
// test entry calls for every one.
#define PORT_OUT(high, low, value)                                             \
    if (Test || !port_out_in_line(low, value, CLOCK())) {                      \
        const uint64_t taken = port_out(high, low, value, CLOCK());            \
        t -= TS(taken);                                                        \
        if constexpr (Test) clock_taken += taken;                              \
    }                                                                          \
    if constexpr (Test) SET_LIMIT()

// (IX+d) / (IY+d): the signed displacement follows the opcode.
#define INDEX_ADDR(XX) uint16_t(XX + int8_t(fetch8(pc)))
#define HL_MEM cpu_memory[hl]

// Each 8-bit register by name as a value (GET_r) and as a target (SET_r), so
// that the row macros below name them alike, pair halves or not.
#define GET_a a
#define GET_b hi(bc)
#define GET_c lo(bc)
#define GET_d hi(de)
#define GET_e lo(de)
#define GET_h hi(hl)
#define GET_l lo(hl)
#define GET_ixh hi(ix)
#define GET_ixl lo(ix)
#define GET_iyh hi(iy)
#define GET_iyl lo(iy)
#define SET_a(v) a = uint8_t(v)
#define SET_b(v) set_hi(bc, v)
#define SET_c(v) set_lo(bc, v)
#define SET_d(v) set_hi(de, v)
#define SET_e(v) set_lo(de, v)
#define SET_h(v) set_hi(hl, v)
#define SET_l(v) set_lo(hl, v)
#define SET_ixh(v) set_hi(ix, v)
#define SET_ixl(v) set_lo(ix, v)
#define SET_iyh(v) set_hi(iy, v)
#define SET_iyl(v) set_lo(iy, v)

// The unprefixed opcodes are reached through a table of label addresses (a
// GNU extension that GCC and Clang share), which measures faster than one
// switch, and so are the DD, FD, DDCB and FDCB opcodes; CB and ED switch.
// Each opcode's code is marked by AT(row, column), row the opcode with bits
// 2-0 clear: MAIN_AT names the label of the unprefixed opcode (DD_AT and
// FD_AT those of the prefixed ones), CASE_AT the case of a switch, so that
// the row macros below serve all, and each ends with its AT's _END: a case
// with break, an opcode of a table with NEXT.
//
// NEXT is the boundary check and the next opcode's fetch and dispatch, copied
// into the end of every unprefixed opcode (and of the prefixed ones), so that
// each has a jump of its own to the next: the host's branch prediction then
// learns which opcode follows which, where one shared jump would mispredict
// at almost every change of opcode. A boundary with work to do (a frame end,
// an interrupt to accept, a test stop) goes to the top of the loop.
#define NEXT                                                                   \
    t += R_STEP;                                                               \
    if (AT_BOUND() || (Test && int32_t(pc) == stop_pc)) [[unlikely]] continue; \
    op = fetch8(pc);                                                           \
    goto *main_table[op]
#define CASE_AT(base, k) case base + k:
#define MAIN_AT(base, k) op_##base##_##k:
#define CASE_AT_END break;
#define MAIN_AT_END NEXT;
#define ROW_LABELS(base)                                                       \
    &&op_##base##_0, &&op_##base##_1, &&op_##base##_2, &&op_##base##_3,        \
    &&op_##base##_4, &&op_##base##_5, &&op_##base##_6, &&op_##base##_7

// LD r,r' (01 ddd sss): 4 T, with (HL) 7 T, with (IX+d) 4 + 15 T. DST is the
// register the row loads, MDST the one its memory column loads (the real H or L
// in index mode), H and L what columns 4 and 5 name (IXh and IXl in index mode).
#define LD_ROW(AT, base, DST, MDST, H, L, MEM, MEM_T)                          \
    AT(base, 0) SET_##DST(GET_b); t += TS(4); AT##_END                         \
    AT(base, 1) SET_##DST(GET_c); t += TS(4); AT##_END                         \
    AT(base, 2) SET_##DST(GET_d); t += TS(4); AT##_END                         \
    AT(base, 3) SET_##DST(GET_e); t += TS(4); AT##_END                         \
    AT(base, 4) SET_##DST(GET_##H); t += TS(4); AT##_END                       \
    AT(base, 5) SET_##DST(GET_##L); t += TS(4); AT##_END                       \
    AT(base, 6) SET_##MDST(MEM); t += TS(MEM_T); AT##_END                      \
    AT(base, 7) SET_##DST(GET_a); t += TS(4); AT##_END

// LD (HL),r (01 110 sss), HALT aside: 7 T, with (IX+d) 4 + 15 T, real H and L.
#define LD_MEM_ROW(AT, MEM, MEM_T)                                             \
    AT(0x70, 0) MEM = GET_b; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 1) MEM = GET_c; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 2) MEM = GET_d; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 3) MEM = GET_e; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 4) MEM = GET_h; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 5) MEM = GET_l; t += TS(MEM_T); AT##_END                          \
    AT(0x70, 7) MEM = a; t += TS(MEM_T); AT##_END

// ALU A,r (10 ooo sss): 4 T, with (HL) 7 T, with (IX+d) 4 + 15 T.
#define ALU_ROW(AT, base, OP, H, L, MEM, MEM_T)                                \
    AT(base, 0) OP(a, f, GET_b); t += TS(4); AT##_END                          \
    AT(base, 1) OP(a, f, GET_c); t += TS(4); AT##_END                          \
    AT(base, 2) OP(a, f, GET_d); t += TS(4); AT##_END                          \
    AT(base, 3) OP(a, f, GET_e); t += TS(4); AT##_END                          \
    AT(base, 4) OP(a, f, GET_##H); t += TS(4); AT##_END                        \
    AT(base, 5) OP(a, f, GET_##L); t += TS(4); AT##_END                        \
    AT(base, 6) OP(a, f, MEM); t += TS(MEM_T); AT##_END                        \
    AT(base, 7) OP(a, f, a); t += TS(4); AT##_END

#define ALU_ROWS(AT, H, L, MEM, MEM_T)                                         \
    ALU_ROW(AT, 0x80, alu_add, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0x88, alu_adc, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0x90, alu_sub, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0x98, alu_sbc, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0xA0, alu_and, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0xA8, alu_xor, H, L, MEM, MEM_T)                               \
    ALU_ROW(AT, 0xB0, alu_or, H, L, MEM, MEM_T)                                \
    ALU_ROW(AT, 0xB8, alu_cp, H, L, MEM, MEM_T)

// One row of CB opcodes: registers 8 T, (HL) MEM_T (12 for BIT, 15 otherwise).
// STMT works on v, a reference to the operand. A row is one pair of the
// opcode's fields x (bits 7-6: rotate or shift, BIT, RES, SET) and y (bits
// 5-3: the kind or the bit), its columns the operand z (bits 2-0). CB keeps
// one case per opcode, as DDCB/FDCB has one label per opcode: decoded by the
// fields (a switch on z for the operand, then on x and y), a CB instruction
// takes two more dispatches, and the benchmark program that uses them ran
// 1.4% more instructions under callgrind in the best of the forms tried.
#define CB_ROW(base, MEM_T, STMT)                                              \
    case base + 0: { uint8_t v = GET_b; STMT; SET_b(v); t += TS(8); } break;   \
    case base + 1: { uint8_t v = GET_c; STMT; SET_c(v); t += TS(8); } break;   \
    case base + 2: { uint8_t v = GET_d; STMT; SET_d(v); t += TS(8); } break;   \
    case base + 3: { uint8_t v = GET_e; STMT; SET_e(v); t += TS(8); } break;   \
    case base + 4: { uint8_t v = GET_h; STMT; SET_h(v); t += TS(8); } break;   \
    case base + 5: { uint8_t v = GET_l; STMT; SET_l(v); t += TS(8); } break;   \
    case base + 6: { uint8_t &v = HL_MEM; STMT; t += TS(MEM_T); } break;       \
    case base + 7: { uint8_t &v = a; STMT; t += TS(8); } break;

#define CB_ROTATE_ROW(base, kind) CB_ROW(base, 15, v = cb_rotate(kind, v, f))
#define CB_BIT_ROW(base, bit) CB_ROW(base, 12, bit_test(bit, v, f))
#define CB_RES_ROW(base, bit) CB_ROW(base, 15, v &= uint8_t(~(1u << bit)))
#define CB_SET_ROW(base, bit) CB_ROW(base, 15, v |= uint8_t(1u << bit))

// Conditional jumps, calls and returns; T-states taken / not taken. A
// relative jump goes on from each way with a NEXT of its own, which the host
// then tests by the sign of that way's own addition.
#define JR_IF(cond)                                                            \
    dis = int8_t(fetch8(pc));                                                  \
    if (cond) { pc = uint16_t(pc + dis); t += TS(12); NEXT; }                  \
    t += TS(7);                                                                \
    NEXT;
#define JP_IF(cond)                                                            \
    addr = fetch16(pc);                                                        \
    if (cond) pc = addr;                                                       \
    t += TS(10);                                                               \
    NEXT;
#define CALL_IF(cond)                                                          \
    addr = fetch16(pc);                                                        \
    if (cond) { push16(sp, pc); pc = addr; t += TS(17); } else t += TS(10);    \
    NEXT;
#define RET_IF(cond)                                                           \
    if (cond) { pc = pop16(sp); t += TS(11); } else t += TS(5);                \
    NEXT;
#define RST(p) push16(sp, pc); pc = p; t += TS(11); NEXT;

#define IF_NZ (!(f & FLAG_Z))
#define IF_Z (f & FLAG_Z)
#define IF_NC (!(f & FLAG_C))
#define IF_C (f & FLAG_C)
#define IF_PO (!(f & FLAG_PV))
#define IF_PE (f & FLAG_PV)
#define IF_P (!(f & FLAG_S))
#define IF_M (f & FLAG_S)

// ED block instructions, 16 T per pass; a repeating form whose condition holds
// moves PC back to its ED byte and adds 5 T, so it runs again as a new
// instruction (frame check and interrupt test in between).
#define REPEAT_IF(cond)                                                        \
    if (cond) { pc = uint16_t(pc - 2); t += TS(5); }

// LDI/LDD/LDIR/LDDR: S, Z, C kept, H = N = 0, P/V = BC != 0, bits 5 and 3 from
// the byte copied; repeat while BC != 0.
#define BLOCK_LD_PASS(step)                                                    \
    v = HL_MEM;                                                                \
    cpu_memory[de] = v;                                                        \
    hl = uint16_t(hl + step);                                                  \
    de = uint16_t(de + step);                                                  \
    bc = uint16_t(bc - 1);                                                     \
    f = uint8_t((f & (FLAG_S | FLAG_Z | FLAG_C)) | (v & FLAGS_53) | (bc ? FLAG_PV : 0)); \
    t += TS(16);

#define BLOCK_LD(step)                                                         \
    BLOCK_LD_PASS(step)                                                        \
    break;

// LDIR and LDDR with the closed forms on (Skip) make their next pass at once
// where pass by pass would go straight on to it too: its fetch (an R
// advance) before the bound, no test stop at the instruction, and its two
// bytes, which the last pass may have overwritten, still ED and the opcode.
// Each pass is the whole instruction as it is, so the run ends where and as
// pass by pass ends.
#define BLOCK_LD_REPEAT(step, opcode)                                          \
    for (;;) {                                                                 \
        BLOCK_LD_PASS(step)                                                    \
        if (!bc) break;                                                        \
        t += TS(5);                                                            \
        pc = uint16_t(pc - 2);                                                 \
        if (!Skip || int64_t(t + R_STEP) >= 0 || (Test && int32_t(pc) == stop_pc) || \
            cpu_memory[pc] != 0xED || cpu_memory[uint16_t(pc + 1)] != opcode)  \
            break;                                                             \
        pc = uint16_t(pc + 2);                                                 \
        t += 2 * R_STEP;                                                       \
    }                                                                          \
    break;

// CPI/CPD/CPIR/CPDR: S, Z, bits 5 and 3 from A - byte, H = borrow from bit 4,
// N = 1, P/V = BC != 0, C kept; repeat while BC != 0 and the byte differs.
#define BLOCK_CP(step, repeat)                                                 \
    v = HL_MEM;                                                                \
    tmp = unsigned(a) - v;                                                     \
    hl = uint16_t(hl + step);                                                  \
    bc = uint16_t(bc - 1);                                                     \
    f = uint8_t((f & FLAG_C) | FLAG_N | sz53_table[tmp & 0xFF] | ((a ^ v ^ tmp) & FLAG_H) | \
                (bc ? FLAG_PV : 0));                                           \
    t += TS(16);                                                               \
    if (repeat) REPEAT_IF(bc && (tmp & 0xFF))                                  \
    break;

// INI/IND/INIR/INDR: the byte from port (B, C) to (HL), B - 1. S, Z, bits 5
// and 3 from the new B, H = 0, N = 1, C kept; P/V = parity of the new B XOR
// bit 2 of C, inverted for the D forms. Repeat while B != 0.
#define BLOCK_IN(step, pv_invert, repeat)                                      \
    t += TS(16);                                                               \
    PORT_IN(v, hi(bc), lo(bc))                                                 \
    HL_MEM = v;                                                                \
    hl = uint16_t(hl + step);                                                  \
    bc = uint16_t(bc - 0x100);                                                 \
    f = uint8_t(sz53_table[hi(bc)] | FLAG_N | (f & FLAG_C) | (parity_table[hi(bc)] ^ (bc & 0x04) ^ pv_invert)); \
    if (repeat) REPEAT_IF(hi(bc))                                              \
    break;

// OUTI/OUTD/OTIR/OTDR: B - 1, then the byte at (HL) to port (new B, C). S, Z,
// bits 5 and 3 from the new B, H = 1, P/V = 0, N = 1, C kept. The repeat's 5 T
// come after the port call.
#define BLOCK_OUT(step, repeat)                                                \
    t += TS(16);                                                               \
    v = HL_MEM;                                                                \
    bc = uint16_t(bc - 0x100);                                                 \
    PORT_OUT(hi(bc), lo(bc), v)                                                \
    hl = uint16_t(hl + step);                                                  \
    f = uint8_t(sz53_table[hi(bc)] | FLAG_H | FLAG_N | (f & FLAG_C));          \
    if (repeat) REPEAT_IF(hi(bc))                                              \
    break;

// ---- DD and FD: IX and IY in place of HL ----
// DD or FD: the prefix's 4 T, the R advance of the opcode after it, and that
// opcode through the prefix's table.
#define INDEX_PREFIX(TABLE)                                                    \
    t += TS(4) + R_STEP;                                                       \
    if (AT_BOUND()) [[unlikely]] {                                             \
        PASS_FRAME_END()                                                       \
        SET_LIMIT()                                                            \
    }                                                                          \
    op = fetch8(pc);                                                           \
    goto *TABLE[op];

// Each prefix has a table of its own: the opcodes it changes go to a copy of
// their code made for IX or for IY (INDEX_OPCODES below, written once for
// both), the others straight to the unprefixed opcode, which then runs as if
// unprefixed after the prefix's 4 T-states. So IX and IY are plain locals as
// HL is. DD_AT and FD_AT mark the copies' labels as MAIN_AT marks the
// unprefixed ones; T-states in the copies are those after the prefix's 4.
#define DD_AT(base, k) dd_##base##_##k:
#define FD_AT(base, k) fd_##base##_##k:
#define DD_AT_END NEXT;
#define FD_AT_END NEXT;

// One row of a prefix's table: for each column M, the unprefixed opcode, or
// X, the prefix's own copy.
#define PICK_M(P, base, k) &&op_##base##_##k
#define PICK_X(P, base, k) &&P##_##base##_##k
#define INDEX_ROW(P, base, c0, c1, c2, c3, c4, c5, c6, c7)                     \
    PICK_##c0(P, base, 0), PICK_##c1(P, base, 1), PICK_##c2(P, base, 2),       \
    PICK_##c3(P, base, 3), PICK_##c4(P, base, 4), PICK_##c5(P, base, 5),       \
    PICK_##c6(P, base, 6), PICK_##c7(P, base, 7)

// What DD (P = dd) or FD (P = fd) changes, in the order of the opcodes: the
// opcodes that name HL, H, L or (HL), HALT aside, and CB. DD, FD and ED after
// a prefix are the unprefixed ones: a prefix again (the first has been a
// 4 T-state no-op) and ED on HL.
#define INDEX_TABLE(P)                                                         \
    INDEX_ROW(P, 0x00, M, M, M, M, M, M, M, M), INDEX_ROW(P, 0x08, M, X, M, M, M, M, M, M), \
    INDEX_ROW(P, 0x10, M, M, M, M, M, M, M, M), INDEX_ROW(P, 0x18, M, X, M, M, M, M, M, M), \
    INDEX_ROW(P, 0x20, M, X, X, X, X, X, X, M), INDEX_ROW(P, 0x28, M, X, X, X, X, X, X, M), \
    INDEX_ROW(P, 0x30, M, M, M, M, X, X, X, M), INDEX_ROW(P, 0x38, M, X, M, M, M, M, M, M), \
    INDEX_ROW(P, 0x40, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0x48, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0x50, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0x58, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0x60, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0x68, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0x70, X, X, X, X, X, X, M, X), INDEX_ROW(P, 0x78, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0x80, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0x88, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0x90, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0x98, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0xA0, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0xA8, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0xB0, X, X, X, X, X, X, X, X), INDEX_ROW(P, 0xB8, X, X, X, X, X, X, X, X), \
    INDEX_ROW(P, 0xC0, M, M, M, M, M, M, M, M), INDEX_ROW(P, 0xC8, M, M, M, X, M, M, M, M), \
    INDEX_ROW(P, 0xD0, M, M, M, M, M, M, M, M), INDEX_ROW(P, 0xD8, M, M, M, M, M, M, M, M), \
    INDEX_ROW(P, 0xE0, M, X, M, X, M, X, M, M), INDEX_ROW(P, 0xE8, M, X, M, M, M, M, M, M), \
    INDEX_ROW(P, 0xF0, M, M, M, M, M, M, M, M), INDEX_ROW(P, 0xF8, M, X, M, M, M, M, M, M)

// The opcodes a prefix changes, for the index register XX with its halves
// XH and XL (GET_/SET_ names), marked by AT. In the LD and ALU rows the
// register columns come along unchanged (LD B,C under DD is LD B,C), so that
// whole rows are the prefix's.
#define INDEX_OPCODES(AT, XX, XH, XL)                                          \
    AT(0x20, 1) XX = fetch16(pc); t += TS(10); NEXT;              /* LD IX,nn: 4 + 10 T */ \
    AT(0x20, 2) write16(fetch16(pc), XX); t += TS(16); NEXT;      /* LD (nn),IX: 4 + 16 */ \
    AT(0x28, 2) XX = read16(fetch16(pc)); t += TS(16); NEXT;      /* LD IX,(nn): 4 + 16 */ \
    AT(0x20, 3) XX = uint16_t(XX + 1); t += TS(6); NEXT;          /* INC IX: 4 + 6 */ \
    AT(0x28, 3) XX = uint16_t(XX - 1); t += TS(6); NEXT;          /* DEC IX: 4 + 6 */ \
    AT(0x08, 1) add16(XX, f, bc); t += TS(11); NEXT;              /* ADD IX,rr: 4 + 11 */ \
    AT(0x18, 1) add16(XX, f, de); t += TS(11); NEXT;                           \
    AT(0x28, 1) add16(XX, f, XX); t += TS(11); NEXT;                           \
    AT(0x38, 1) add16(XX, f, sp); t += TS(11); NEXT;                           \
    AT(0x20, 4) inc_hi(XX, f); t += TS(4); NEXT;                  /* INC IXh: 4 + 4 */ \
    AT(0x20, 5) dec_hi(XX, f); t += TS(4); NEXT;                  /* DEC IXh */ \
    AT(0x20, 6) SET_##XH(fetch8(pc)); t += TS(7); NEXT;           /* LD IXh,n: 4 + 7 */ \
    AT(0x28, 4) SET_##XL(inc8(GET_##XL, f)); t += TS(4); NEXT;    /* INC IXl */ \
    AT(0x28, 5) SET_##XL(dec8(GET_##XL, f)); t += TS(4); NEXT;    /* DEC IXl */ \
    AT(0x28, 6) SET_##XL(fetch8(pc)); t += TS(7); NEXT;           /* LD IXl,n */ \
    AT(0x30, 4) /* INC (IX+d): 4 + 19 */                                       \
        addr = INDEX_ADDR(XX); cpu_memory[addr] = inc8(cpu_memory[addr], f); t += TS(19); NEXT; \
    AT(0x30, 5) /* DEC (IX+d): 4 + 19 */                                       \
        addr = INDEX_ADDR(XX); cpu_memory[addr] = dec8(cpu_memory[addr], f); t += TS(19); NEXT; \
    AT(0x30, 6) /* LD (IX+d),n: d, then n; 4 + 15 */                           \
        addr = INDEX_ADDR(XX); cpu_memory[addr] = fetch8(pc); t += TS(15); NEXT; \
    LD_ROW(AT, 0x40, b, b, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)             \
    LD_ROW(AT, 0x48, c, c, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)             \
    LD_ROW(AT, 0x50, d, d, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)             \
    LD_ROW(AT, 0x58, e, e, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)             \
    LD_ROW(AT, 0x60, XH, h, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)            \
    LD_ROW(AT, 0x68, XL, l, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)            \
    LD_MEM_ROW(AT, cpu_memory[INDEX_ADDR(XX)], 15)                             \
    LD_ROW(AT, 0x78, a, a, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)             \
    ALU_ROWS(AT, XH, XL, cpu_memory[INDEX_ADDR(XX)], 15)                       \
    AT(0xE0, 1) XX = pop16(sp); t += TS(10); NEXT;                /* POP IX: 4 + 10 */ \
    AT(0xE0, 5) push16(sp, XX); t += TS(11); NEXT;                /* PUSH IX: 4 + 11 */ \
    AT(0xE0, 3) /* EX (SP),IX: 4 + 19 */                                       \
        addr = read16(sp); write16(sp, XX); XX = addr; t += TS(19); NEXT;      \
    AT(0xE8, 1) pc = XX; t += TS(4); NEXT;                        /* JP (IX): 4 + 4 */ \
    AT(0xF8, 1) sp = XX; t += TS(6); NEXT;                        /* LD SP,IX: 4 + 6 */ \
    AT(0xC8, 3) /* DDCB d op: the operand at IX+d, then the operation's table */ \
        index_cb_at = INDEX_ADDR(XX); op = fetch8(pc);                         \
        goto *index_cb_table[op];

// DDCB d op and FDCB d op, one table for both: neither d nor op advances R.
// The operand v is the byte at IX+d (IY+d), at addr, which comes from the
// prefix's code in index_cb_at; bits 2-0 of op other
// than 6 name a register (the real H and L) that also receives the result,
// or for BIT the byte tested. A row is one pair of the fields x and y of op
// as in CB_ROW, its columns the register. BIT 4 + 16 T, the others 4 + 19 T.
#define INDEX_CB_ROW(base, T, STMT)                                            \
    icb_##base##_0: INDEX_CB_OPERAND STMT; SET_b(v); t += TS(T); NEXT;                          \
    icb_##base##_1: INDEX_CB_OPERAND STMT; SET_c(v); t += TS(T); NEXT;                          \
    icb_##base##_2: INDEX_CB_OPERAND STMT; SET_d(v); t += TS(T); NEXT;                          \
    icb_##base##_3: INDEX_CB_OPERAND STMT; SET_e(v); t += TS(T); NEXT;                          \
    icb_##base##_4: INDEX_CB_OPERAND STMT; SET_h(v); t += TS(T); NEXT;                          \
    icb_##base##_5: INDEX_CB_OPERAND STMT; SET_l(v); t += TS(T); NEXT;                          \
    icb_##base##_6: INDEX_CB_OPERAND STMT; t += TS(T); NEXT;                                    \
    icb_##base##_7: INDEX_CB_OPERAND STMT; a = v; t += TS(T); NEXT;
#define INDEX_CB_OPERAND addr = index_cb_at; v = cpu_memory[addr];
#define INDEX_CB_ROTATE_ROW(base, kind) INDEX_CB_ROW(base, 19, v = cb_rotate(kind, v, f); cpu_memory[addr] = v)
#define INDEX_CB_BIT_ROW(base, bit) INDEX_CB_ROW(base, 16, bit_test(bit, v, f))
#define INDEX_CB_RES_ROW(base, bit) INDEX_CB_ROW(base, 19, v &= uint8_t(~(1u << bit)); cpu_memory[addr] = v)
#define INDEX_CB_SET_ROW(base, bit) INDEX_CB_ROW(base, 19, v |= uint8_t(1u << bit); cpu_memory[addr] = v)
#define INDEX_CB_LABELS(base)                                                  \
    &&icb_##base##_0, &&icb_##base##_1, &&icb_##base##_2, &&icb_##base##_3,    \
    &&icb_##base##_4, &&icb_##base##_5, &&icb_##base##_6, &&icb_##base##_7

// ---- idle loops in closed form ----
// The loops that tunes spin in to pass time are run ahead in one step, as HALT
// is: DJNZ to itself, and the counted loops, a family: a decrement of one
// register, closed by JR NZ or JP NZ back to it. The decrement is DEC r of an
// 8-bit register (A, B, C, D, E, H or L), whose flags the jump tests, or DEC rr
// of BC, DE or HL followed by LD A,r and OR r' of its two halves, in either
// order; between the LD and the OR may stand compares of A with a constant
// (CP n), each followed by a branch on Z, NZ, C or NC (JR cc or JP cc) that
// leaves the loop. None of these writes memory or a port, and the code of the
// loop stays as it is, so each pass depends on the counter alone. The step is
// taken at the backward jump, at the boundary before the next pass, and covers
// the whole passes whose jump back is taken, whose branches out are not, and
// that start before the loop's bound (limit: the frame end, an interrupt to
// accept, the test entry's stops) at every one of their instruction
// boundaries, so the run reaches its stop at the same boundary and with the
// same state as pass by pass; the pass that falls through or branches out is
// always run as it is.

// The number of taken passes to make from t (the clock counted from the
// bound), each of `pass` T-states whose last instruction starts `last`
// T-states into it, at most `most`: those whose every instruction starts
// before the bound.
inline uint64_t loop_passes(uint64_t t, unsigned pass, unsigned last, uint64_t most) {
    if (int64_t(t + last) >= 0) return 0;
    const uint64_t fit = (0 - t - last + pass - 1) / pass;
    return fit < most ? fit : most;
}

// A counted loop's pass as read from its code, and the passes to make in one
// step.
struct counted_loop {
    uint8_t dec;          // the decrement's opcode; 0 when the code is no counted loop
    uint8_t fetches;      // R advances a pass
    uint16_t pass;        // T-states of a pass that jumps back
    uint32_t passes;      // the passes to make in one step
};

// The opcodes a counted loop starts with: DEC r and DEC rr but (HL) and SP.
constexpr std::array<uint8_t, 256> make_loop_heads() {
    std::array<uint8_t, 256> t{};
    for (int op = 0; op < 256; op++)
        t[op] = ((op & 0xC7) == 0x05 && op != 0x35) || ((op & 0xCF) == 0x0B && op != 0x3B);
    return t;
}
constexpr std::array<uint8_t, 256> loop_heads = make_loop_heads();
// The bytes of a JR NZ back onto itself or its displacement (-2, -1).
static_assert(!loop_heads[0x20] && !loop_heads[0xFE] && !loop_heads[0xFF]);

constexpr unsigned longest_compares = 2;
constexpr unsigned longest_loop = 3 + 5 * longest_compares;   // bytes before the closing jump

// How many of the passes ahead leave the compare CP n and its branch on
// `cond` (0 NZ, 1 Z, 2 NC, 3 C) not taken before the first that takes it, at
// most m. In those passes the counter, after its decrement, runs m, m - 1, ...
// down to 1 (it never wraps), and A is its high or its low half. CP n sets Z
// for A = n and C for A < n; a low half falls by one a pass and wraps from 0
// to 0xFF, a high half falls by one each time the low half wraps and never
// rises.
inline uint32_t compare_passes(uint32_t m, bool high, unsigned n, unsigned cond) {
    const unsigned x = high ? m >> 8 : m & 0xFF;   // A in the first pass
    const bool taken = cond == 0 ? x != n : cond == 1 ? x == n : cond == 2 ? x >= n : x < n;
    if (taken) return 0;
    uint32_t d;   // passes before the first that branches out, or more than m: none
    if (!high) {
        switch (cond) {
        case 0: d = 1; break;                               // NZ, x = n: the next differs
        case 1: d = (x - n) & 0xFF; break;                  // Z, x != n: down to n
        case 2: d = x + 1; break;                           // NC, x < n: down past 0 to 0xFF
        default: d = n == 0 ? m : x - n + 1; break;         // C, x >= n: down to n - 1
        }
    } else {
        switch (cond) {
        case 0: d = (m & 0xFF) + 1; break;                  // NZ, x = n: until the low half wraps
        case 1: d = x < n ? m : m - (n << 8 | 0xFF); break; // Z, x != n: down to n, if above it
        case 2: d = m; break;                               // NC, x < n: it never rises
        default: d = m - (n << 8) + 1; break;               // C, x >= n: down to n - 1
        }
    }
    return d < m ? d : m;
}

// The counted loop whose decrement is at `head` and whose closing jump, of
// jump_t T-states when taken, is at jump_at, with the registers as they are
// after that jump and the clock at t (counted from the bound). Out of line:
// the loop that calls it keeps its registers in the host's own.
[[gnu::noinline]] counted_loop counted_loop_at(uint16_t head, uint16_t jump_at, unsigned jump_t, uint8_t a,
                                               uint16_t bc, uint16_t de, uint16_t hl, uint64_t t) {
    counted_loop loop{};
    const uint8_t dec = cpu_memory[head];
    uint16_t at = uint16_t(head + 1);
    unsigned tstates_to_jump, fetches;
    uint32_t most;
    if ((dec & 0xC7) == 0x05 && dec != 0x35) {                         // DEC r: 4 T
        const unsigned code = dec >> 3;
        const unsigned n = code == 7 ? a : code < 2 ? (code ? lo(bc) : hi(bc))
                                     : code < 4 ? (code & 1 ? lo(de) : hi(de)) : (code & 1 ? lo(hl) : hi(hl));
        tstates_to_jump = 4;
        fetches = 1;
        most = (n - 1) & 0xFF;
    } else if ((dec & 0xCF) == 0x0B && dec != 0x3B) {                  // DEC BC, DE, HL: 6 T
        const uint16_t rr = dec == 0x0B ? bc : dec == 0x1B ? de : hl;
        const unsigned high = unsigned(dec >> 4) * 2, low = high + 1;   // their register codes
        const uint8_t load = cpu_memory[at];                            // LD A,r: 4 T
        if ((load & 0xF8) != 0x78 || ((load & 7u) != high && (load & 7u) != low)) return loop;
        const bool high_first = (load & 7u) == high;
        at = uint16_t(at + 1);
        tstates_to_jump = 6 + 4;
        fetches = 2;
        const uint32_t m = (rr - 1u) & 0xFFFF;   // the counter in the first pass ahead
        most = m;
        for (unsigned k = 0; cpu_memory[at] == 0xFE && k < longest_compares; k++) {   // CP n: 7 T
            const unsigned n = cpu_memory[uint16_t(at + 1)], branch = cpu_memory[uint16_t(at + 2)];
            if ((branch & 0xE7) == 0x20) {                              // JR cc,e: 7 T not taken
                at = uint16_t(at + 4);
                tstates_to_jump += 7 + 7;
            } else if ((branch & 0xE7) == 0xC2) {                       // JP cc,nn: 10 T
                at = uint16_t(at + 5);
                tstates_to_jump += 7 + 10;
            } else {
                return loop;
            }
            fetches += 2;
            const uint32_t before_branch = compare_passes(m, high_first, n, branch >> 3 & 3);
            if (before_branch < most) most = before_branch;
        }
        if (cpu_memory[at] != uint8_t(0xB0 | (high_first ? low : high))) return loop;   // OR r': 4 T
        at = uint16_t(at + 1);
        tstates_to_jump += 4;
        fetches += 1;
    } else {
        return loop;
    }
    if (at != jump_at) return loop;
    loop.passes = uint32_t(loop_passes(t, tstates_to_jump + jump_t, tstates_to_jump, most));
    loop.dec = loop.passes ? dec : 0;
    loop.fetches = uint8_t(fetches + 1);
    loop.pass = uint16_t(tstates_to_jump + jump_t);
    return loop;
}

// DJNZ $: 13 T and one R advance a pass; B counts down. With B = n after the
// pass just made, n - 1 more passes jump.
#define DJNZ_SELF_SKIP()                                                       \
    if (!(Test && int32_t(pc) == stop_pc)) {                                   \
        const uint64_t k = loop_passes(RELATIVE(), 13, 0, uint64_t(hi(bc) - 1)); \
        t += TS(13 * k);                                                       \
        bc = uint16_t(bc - (k << 8));                                          \
        t += R_STEP * k;                                                       \
        cpu_closed_form_passes += k;                                           \
    }

// A counted loop from pc (its decrement) to its closing jump at JUMP_AT. With
// the counter at n after the pass just made, (n - 1) modulo 256 or 65536
// more passes jump back, as far as the compares let them. After k of them
// the counter is n - k; DEC r leaves F from its own result, C kept; with a
// pair A is the OR of its halves and F that of the OR.
#define LOOP_DEC8(GET, SET)                                                    \
    {                                                                          \
        const uint8_t r = uint8_t(GET - k);                                    \
        SET(r);                                                                \
        f = (f & FLAG_C) | dec_table[r];                                       \
    }
#define LOOP_DEC16(RR)                                                         \
    RR = uint16_t(RR - k);                                                     \
    a = hi(RR) | lo(RR);                                                       \
    f = sz53p_table[a];

#define COUNTED_LOOP_SKIP(JUMP_AT, JUMP_T)                                     \
    if (!(Test && stop_pc >= 0 && uint16_t(stop_pc - pc) <= uint16_t((JUMP_AT) - pc))) { \
        const counted_loop loop = counted_loop_at(pc, JUMP_AT, JUMP_T, a, bc, de, hl, RELATIVE()); \
        const unsigned k = loop.passes;                                        \
        if (loop.dec) {                                                        \
            switch (loop.dec) {                                                \
            case 0x05: LOOP_DEC8(GET_b, SET_b) break;                          \
            case 0x0D: LOOP_DEC8(GET_c, SET_c) break;                          \
            case 0x15: LOOP_DEC8(GET_d, SET_d) break;                          \
            case 0x1D: LOOP_DEC8(GET_e, SET_e) break;                          \
            case 0x25: LOOP_DEC8(GET_h, SET_h) break;                          \
            case 0x2D: LOOP_DEC8(GET_l, SET_l) break;                          \
            case 0x3D: LOOP_DEC8(GET_a, SET_a) break;                          \
            case 0x0B: LOOP_DEC16(bc) break;                                   \
            case 0x1B: LOOP_DEC16(de) break;                                   \
            default: LOOP_DEC16(hl) break;                                     \
            }                                                                  \
            t += TS(uint64_t(loop.pass) * k);                                  \
            t += R_STEP * uint64_t(loop.fetches) * k;                          \
            cpu_closed_form_passes += k;                                       \
        }                                                                      \
    }

template <bool Test, bool Skip>
void cpu_execute(cpu_state &s, [[maybe_unused]] uint64_t max_tstates, [[maybe_unused]] int32_t stop_pc,
                 uint64_t &used) {
    uint8_t a = s.a, f = s.f;
    uint16_t bc = pair(s.b, s.c), de = pair(s.d, s.e), hl = pair(s.h, s.l);
    uint8_t a_ = s.a_, f_ = s.f_;
    uint16_t bc_ = pair(s.b_, s.c_), de_ = pair(s.d_, s.e_), hl_ = pair(s.h_, s.l_);
    uint16_t ix = s.ix, iy = s.iy, sp = s.sp, pc = s.pc;
    uint8_t i = s.i, r7 = s.r & 0x80;
    uint8_t iff1 = s.iff1, iff2 = s.iff2, im = s.im, pending = s.interrupt_pending;
    // The bound at the clock itself makes the first fetch set it. R counts
    // that fetch already: at the top of the loop it always counts the fetch
    // that comes next.
    uint64_t limit = tstates, t = (s.r & 0x7F) + R_STEP;
    uint8_t blocked = 1;               // no acceptance before the next instruction
    const uint64_t t_start = tstates;
    clock_taken = 0;

    uint8_t op, v = 0;
    uint16_t addr = 0;
    // The address of a DDCB/FDCB operand on its way into the table's code, in
    // memory: a variable that a label of a table reads before it is written is
    // live at every jump through the tables, and would take a host register
    // from the whole loop.
    volatile uint16_t index_cb_at = 0;
    int8_t dis;
    unsigned tmp;

    // The four tables of labels in one array, the unprefixed opcodes'
    // (op_<row>_<column> for every opcode, in the order of the opcodes), DD's,
    // FD's and DDCB/FDCB's, so that the host reaches the prefixed ones from
    // the base of the first, which it keeps in a register.
    static const void *const opcode_tables[4 * 256] = {
        ROW_LABELS(0x00), ROW_LABELS(0x08), ROW_LABELS(0x10), ROW_LABELS(0x18),
        ROW_LABELS(0x20), ROW_LABELS(0x28), ROW_LABELS(0x30), ROW_LABELS(0x38),
        ROW_LABELS(0x40), ROW_LABELS(0x48), ROW_LABELS(0x50), ROW_LABELS(0x58),
        ROW_LABELS(0x60), ROW_LABELS(0x68), ROW_LABELS(0x70), ROW_LABELS(0x78),
        ROW_LABELS(0x80), ROW_LABELS(0x88), ROW_LABELS(0x90), ROW_LABELS(0x98),
        ROW_LABELS(0xA0), ROW_LABELS(0xA8), ROW_LABELS(0xB0), ROW_LABELS(0xB8),
        ROW_LABELS(0xC0), ROW_LABELS(0xC8), ROW_LABELS(0xD0), ROW_LABELS(0xD8),
        ROW_LABELS(0xE0), ROW_LABELS(0xE8), ROW_LABELS(0xF0), ROW_LABELS(0xF8),
        INDEX_TABLE(dd),
        INDEX_TABLE(fd),
        INDEX_CB_LABELS(0x00), INDEX_CB_LABELS(0x08), INDEX_CB_LABELS(0x10), INDEX_CB_LABELS(0x18),
        INDEX_CB_LABELS(0x20), INDEX_CB_LABELS(0x28), INDEX_CB_LABELS(0x30), INDEX_CB_LABELS(0x38),
        INDEX_CB_LABELS(0x40), INDEX_CB_LABELS(0x48), INDEX_CB_LABELS(0x50), INDEX_CB_LABELS(0x58),
        INDEX_CB_LABELS(0x60), INDEX_CB_LABELS(0x68), INDEX_CB_LABELS(0x70), INDEX_CB_LABELS(0x78),
        INDEX_CB_LABELS(0x80), INDEX_CB_LABELS(0x88), INDEX_CB_LABELS(0x90), INDEX_CB_LABELS(0x98),
        INDEX_CB_LABELS(0xA0), INDEX_CB_LABELS(0xA8), INDEX_CB_LABELS(0xB0), INDEX_CB_LABELS(0xB8),
        INDEX_CB_LABELS(0xC0), INDEX_CB_LABELS(0xC8), INDEX_CB_LABELS(0xD0), INDEX_CB_LABELS(0xD8),
        INDEX_CB_LABELS(0xE0), INDEX_CB_LABELS(0xE8), INDEX_CB_LABELS(0xF0), INDEX_CB_LABELS(0xF8)};
    const void *const *const main_table = opcode_tables;
    const void *const *const dd_table = opcode_tables + 256;
    const void *const *const fd_table = opcode_tables + 2 * 256;
    const void *const *const index_cb_table = opcode_tables + 3 * 256;
    for (;;) {
        if (AT_BOUND() || (Test && int32_t(pc) == stop_pc)) [[unlikely]] {
            // Interrupt acceptance at the end of the last instruction (not
            // after EI, DI or at the start): a HALT is left for the
            // instruction after it; IM 0 (the bus reads 0xFF: RST 38h) and
            // IM 1 go to 0x0038 in 12 T, IM 2 through the vector at
            // I * 256 + 255 in 18 T. R is not advanced.
            if (pending & iff1 & !blocked) {
                if (cpu_memory[pc] == 0x76) pc = uint16_t(pc + 1);
                iff1 = iff2 = pending = 0;
                push16(sp, pc);
                if (im == 3) {
                    pc = read16(uint16_t(i << 8 | 0xFF));
                    t += TS(18);
                } else {
                    pc = 0x0038;
                    t += TS(12);
                }
            }
            blocked = 0;
            if constexpr (Test) {
                if (int32_t(pc) == stop_pc || clock_taken + CLOCK() - t_start >= max_tstates) break;
            }
            PASS_FRAME_END()
            SET_LIMIT()
        }
        op = fetch8(pc);
        goto *main_table[op];
        // Every opcode's code ends with NEXT or a jump of its own: none falls
        // through to the next label.
        {
        // ---- 00-3F: loads of pairs and immediates, INC/DEC, rotates of A, jumps ----
        MAIN_AT(0x00, 0) t += TS(4); NEXT;                                     // NOP
        MAIN_AT(0x00, 1) bc = fetch16(pc); t += TS(10); NEXT;               // LD BC,nn
        MAIN_AT(0x10, 1) de = fetch16(pc); t += TS(10); NEXT;               // LD DE,nn
        MAIN_AT(0x20, 1) hl = fetch16(pc); t += TS(10); NEXT;               // LD HL,nn
        MAIN_AT(0x30, 1) sp = fetch16(pc); t += TS(10); NEXT;                  // LD SP,nn
        MAIN_AT(0x00, 2) cpu_memory[bc] = a; t += TS(7); NEXT;              // LD (BC),A
        MAIN_AT(0x10, 2) cpu_memory[de] = a; t += TS(7); NEXT;              // LD (DE),A
        MAIN_AT(0x08, 2) a = cpu_memory[bc]; t += TS(7); NEXT;              // LD A,(BC)
        MAIN_AT(0x18, 2) a = cpu_memory[de]; t += TS(7); NEXT;              // LD A,(DE)
        MAIN_AT(0x20, 2) write16(fetch16(pc), hl); t += TS(16); NEXT;       // LD (nn),HL
        MAIN_AT(0x28, 2) hl = read16(fetch16(pc)); t += TS(16); NEXT;       // LD HL,(nn)
        MAIN_AT(0x30, 2) cpu_memory[fetch16(pc)] = a; t += TS(13); NEXT;       // LD (nn),A
        MAIN_AT(0x38, 2) a = cpu_memory[fetch16(pc)]; t += TS(13); NEXT;       // LD A,(nn)

        // INC rr, DEC rr: 6 T, no flags
        MAIN_AT(0x00, 3) bc = uint16_t(bc + 1); t += TS(6); NEXT;
        MAIN_AT(0x10, 3) de = uint16_t(de + 1); t += TS(6); NEXT;
        MAIN_AT(0x20, 3) hl = uint16_t(hl + 1); t += TS(6); NEXT;
        MAIN_AT(0x30, 3) sp = uint16_t(sp + 1); t += TS(6); NEXT;
        MAIN_AT(0x08, 3) bc = uint16_t(bc - 1); t += TS(6); NEXT;
        MAIN_AT(0x18, 3) de = uint16_t(de - 1); t += TS(6); NEXT;
        MAIN_AT(0x28, 3) hl = uint16_t(hl - 1); t += TS(6); NEXT;
        MAIN_AT(0x38, 3) sp = uint16_t(sp - 1); t += TS(6); NEXT;

        // ADD HL,rr: 11 T
        MAIN_AT(0x08, 1) add16(hl, f, bc); t += TS(11); NEXT;
        MAIN_AT(0x18, 1) add16(hl, f, de); t += TS(11); NEXT;
        MAIN_AT(0x28, 1) add16(hl, f, hl); t += TS(11); NEXT;
        MAIN_AT(0x38, 1) add16(hl, f, sp); t += TS(11); NEXT;

        // INC r, DEC r: 4 T; on (HL) 11 T
        MAIN_AT(0x00, 4) inc_hi(bc, f); t += TS(4); NEXT;
        MAIN_AT(0x08, 4) SET_c(inc8(GET_c, f)); t += TS(4); NEXT;
        MAIN_AT(0x10, 4) inc_hi(de, f); t += TS(4); NEXT;
        MAIN_AT(0x18, 4) SET_e(inc8(GET_e, f)); t += TS(4); NEXT;
        MAIN_AT(0x20, 4) inc_hi(hl, f); t += TS(4); NEXT;
        MAIN_AT(0x28, 4) SET_l(inc8(GET_l, f)); t += TS(4); NEXT;
        MAIN_AT(0x30, 4) HL_MEM = inc8(HL_MEM, f); t += TS(11); NEXT;
        MAIN_AT(0x38, 4) a = inc8(a, f); t += TS(4); NEXT;
        MAIN_AT(0x00, 5) dec_hi(bc, f); t += TS(4); NEXT;
        MAIN_AT(0x08, 5) SET_c(dec8(GET_c, f)); t += TS(4); NEXT;
        MAIN_AT(0x10, 5) dec_hi(de, f); t += TS(4); NEXT;
        MAIN_AT(0x18, 5) SET_e(dec8(GET_e, f)); t += TS(4); NEXT;
        MAIN_AT(0x20, 5) dec_hi(hl, f); t += TS(4); NEXT;
        MAIN_AT(0x28, 5) SET_l(dec8(GET_l, f)); t += TS(4); NEXT;
        MAIN_AT(0x30, 5) HL_MEM = dec8(HL_MEM, f); t += TS(11); NEXT;
        MAIN_AT(0x38, 5) a = dec8(a, f); t += TS(4); NEXT;

        // LD r,n: 7 T; LD (HL),n: 10 T
        MAIN_AT(0x00, 6) SET_b(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x08, 6) SET_c(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x10, 6) SET_d(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x18, 6) SET_e(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x20, 6) SET_h(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x28, 6) SET_l(fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0x30, 6) HL_MEM = fetch8(pc); t += TS(10); NEXT;
        MAIN_AT(0x38, 6) a = fetch8(pc); t += TS(7); NEXT;

        // RLCA, RRCA, RLA, RRA: 4 T
        MAIN_AT(0x00, 7) rotate_a(a, f, uint8_t(a << 1 | a >> 7), a >> 7); t += TS(4); NEXT;
        MAIN_AT(0x08, 7) rotate_a(a, f, uint8_t(a >> 1 | a << 7), a & 1); t += TS(4); NEXT;
        MAIN_AT(0x10, 7) rotate_a(a, f, uint8_t(a << 1 | (f & FLAG_C)), a >> 7); t += TS(4); NEXT;
        MAIN_AT(0x18, 7) rotate_a(a, f, uint8_t(a >> 1 | f << 7), a & 1); t += TS(4); NEXT;

        MAIN_AT(0x20, 7) daa(a, f); t += TS(4); NEXT;                          // DAA
        MAIN_AT(0x28, 7)                                                    // CPL: H = N = 1
            a = uint8_t(~a);
            f = uint8_t((f & (FLAGS_SZP | FLAG_C)) | (a & FLAGS_53) | FLAG_H | FLAG_N);
            t += TS(4);
            NEXT;
        MAIN_AT(0x30, 7)                                                    // SCF: bits 5, 3 from A
            f = uint8_t((f & FLAGS_SZP) | (a & FLAGS_53) | FLAG_C);
            t += TS(4);
            NEXT;
        MAIN_AT(0x38, 7)                                                    // CCF: H = old C
            f = uint8_t((f & FLAGS_SZP) | (a & FLAGS_53) | ((f & FLAG_C) << 4) | ((f & FLAG_C) ^ FLAG_C));
            t += TS(4);
            NEXT;

        MAIN_AT(0x08, 0) std::swap(a, a_); std::swap(f, f_); t += TS(4); NEXT; // EX AF,AF'
        MAIN_AT(0x10, 0)                                                    // DJNZ e: 13 / 8 T
            dis = int8_t(fetch8(pc));
            bc = uint16_t(bc - 0x100);
            if (bc >= 0x100) {
                pc = uint16_t(pc + dis);
                if constexpr (Skip) {
                    if (dis == -2) [[unlikely]] {
                        t += TS(13);
                        DJNZ_SELF_SKIP()
                        NEXT;
                    }
                }
                t += TS(13);
                NEXT;
            }
            t += TS(8);
            NEXT;
        MAIN_AT(0x18, 0) dis = int8_t(fetch8(pc)); pc = uint16_t(pc + dis); t += TS(12); NEXT; // JR e
        MAIN_AT(0x20, 0)                                                    // JR cc,e: 12 / 7 T
            dis = int8_t(fetch8(pc));
            if (IF_NZ) {
                if constexpr (Skip) {
                    // Back over 1 to longest_loop bytes onto a decrement:
                    // one compare takes the displacements -1 and -2 along,
                    // which land on the jump's own bytes, 0x20 and 0xFF or
                    // 0xFE, none of them a decrement.
                    if (uint8_t(dis) >= uint8_t(-2 - int(longest_loop)) &&
                        loop_heads[cpu_memory[uint16_t(pc + dis)]]) [[unlikely]]
                        goto jr_nz_back;
                }
                pc = uint16_t(pc + dis);
                t += TS(12);
                NEXT;
            }
            t += TS(7);
            NEXT;
        [[maybe_unused]] jr_nz_back:                                        // JR NZ taken, short and back
            // pc as if made here: else the host works out pc + dis for both
            // ways before the test and keeps it in memory for this one.
            asm("" : "+r"(pc));
            pc = uint16_t(pc + dis);
            t += TS(12);
            COUNTED_LOOP_SKIP(uint16_t(pc - dis - 2), 12)
            NEXT;
        MAIN_AT(0x28, 0) JR_IF(IF_Z)
        MAIN_AT(0x30, 0) JR_IF(IF_NC)
        MAIN_AT(0x38, 0) JR_IF(IF_C)

        // ---- 40-7F: LD r,r' and HALT ----
        LD_ROW(MAIN_AT, 0x40, b, b, h, l, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x48, c, c, h, l, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x50, d, d, h, l, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x58, e, e, h, l, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x60, h, h, h, l, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x68, l, l, h, l, HL_MEM, 7)
        LD_MEM_ROW(MAIN_AT, HL_MEM, 7)
        LD_ROW(MAIN_AT, 0x78, a, a, h, l, HL_MEM, 7)

        MAIN_AT(0x70, 6)                                                    // HALT
            // HALT stays on itself, 4 T and one R advance per pass, until an
            // interrupt is accepted. When none can be accepted before the frame
            // ends (the bound is ahead), the passes up to the bound are made in
            // one step.
            pc = uint16_t(pc - 1);
            t += TS(4);
            if (!AT_BOUND()) {
                const uint64_t passes = (0 - RELATIVE() + 3) / 4;
                t += TS(4 * passes);
                t += R_STEP * passes;
            }
            NEXT;

        // ---- 80-BF: ALU A,r ----
        ALU_ROWS(MAIN_AT, h, l, HL_MEM, 7)

        // ---- C0-FF: returns, jumps, calls, stack, ALU A,n, exchanges, I/O ----
        MAIN_AT(0xC0, 0) RET_IF(IF_NZ)                                      // RET cc: 11 / 5 T
        MAIN_AT(0xC8, 0) RET_IF(IF_Z)
        MAIN_AT(0xD0, 0) RET_IF(IF_NC)
        MAIN_AT(0xD8, 0) RET_IF(IF_C)
        MAIN_AT(0xE0, 0) RET_IF(IF_PO)
        MAIN_AT(0xE8, 0) RET_IF(IF_PE)
        MAIN_AT(0xF0, 0) RET_IF(IF_P)
        MAIN_AT(0xF8, 0) RET_IF(IF_M)
        MAIN_AT(0xC8, 1) pc = pop16(sp); t += TS(10); NEXT;                    // RET

        MAIN_AT(0xC0, 2)                                                    // JP cc,nn: 10 T
            addr = fetch16(pc);
            if (IF_NZ) {
                if constexpr (Skip) {
                    // Back over 1 to longest_loop bytes onto a decrement.
                    if (unsigned(uint16_t(pc - 3 - addr)) - 1 < longest_loop && loop_heads[cpu_memory[addr]])
                        [[unlikely]] goto jp_nz_back;
                }
                pc = addr;
            }
            t += TS(10);
            NEXT;
        [[maybe_unused]] jp_nz_back:                                        // JP NZ taken, short and back
            {
                const uint16_t jump_at = uint16_t(pc - 3);
                pc = addr;
                t += TS(10);
                COUNTED_LOOP_SKIP(jump_at, 10)
            }
            NEXT;
        MAIN_AT(0xC8, 2) JP_IF(IF_Z)
        MAIN_AT(0xD0, 2) JP_IF(IF_NC)
        MAIN_AT(0xD8, 2) JP_IF(IF_C)
        MAIN_AT(0xE0, 2) JP_IF(IF_PO)
        MAIN_AT(0xE8, 2) JP_IF(IF_PE)
        MAIN_AT(0xF0, 2) JP_IF(IF_P)
        MAIN_AT(0xF8, 2) JP_IF(IF_M)
        MAIN_AT(0xC0, 3) pc = fetch16(pc); t += TS(10); NEXT;                  // JP nn
        MAIN_AT(0xE8, 1) pc = hl; t += TS(4); NEXT;                         // JP (HL)

        MAIN_AT(0xC0, 4) CALL_IF(IF_NZ)                                     // CALL cc,nn: 17 / 10 T
        MAIN_AT(0xC8, 4) CALL_IF(IF_Z)
        MAIN_AT(0xD0, 4) CALL_IF(IF_NC)
        MAIN_AT(0xD8, 4) CALL_IF(IF_C)
        MAIN_AT(0xE0, 4) CALL_IF(IF_PO)
        MAIN_AT(0xE8, 4) CALL_IF(IF_PE)
        MAIN_AT(0xF0, 4) CALL_IF(IF_P)
        MAIN_AT(0xF8, 4) CALL_IF(IF_M)
        MAIN_AT(0xC8, 5) addr = fetch16(pc); push16(sp, pc); pc = addr; t += TS(17); NEXT; // CALL nn

        MAIN_AT(0xC0, 7) RST(0x00)                                          // RST p: 11 T
        MAIN_AT(0xC8, 7) RST(0x08)
        MAIN_AT(0xD0, 7) RST(0x10)
        MAIN_AT(0xD8, 7) RST(0x18)
        MAIN_AT(0xE0, 7) RST(0x20)
        MAIN_AT(0xE8, 7) RST(0x28)
        MAIN_AT(0xF0, 7) RST(0x30)
        MAIN_AT(0xF8, 7) RST(0x38)

        // POP rr: 10 T; PUSH rr: 11 T
        MAIN_AT(0xC0, 1) bc = pop16(sp); t += TS(10); NEXT;
        MAIN_AT(0xD0, 1) de = pop16(sp); t += TS(10); NEXT;
        MAIN_AT(0xE0, 1) hl = pop16(sp); t += TS(10); NEXT;
        MAIN_AT(0xF0, 1) set_pair(a, f, pop16(sp)); t += TS(10); NEXT;
        MAIN_AT(0xC0, 5) push16(sp, bc); t += TS(11); NEXT;
        MAIN_AT(0xD0, 5) push16(sp, de); t += TS(11); NEXT;
        MAIN_AT(0xE0, 5) push16(sp, hl); t += TS(11); NEXT;
        MAIN_AT(0xF0, 5) push16(sp, pair(a, f)); t += TS(11); NEXT;

        // ALU A,n: 7 T
        MAIN_AT(0xC0, 6) alu_add(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xC8, 6) alu_adc(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xD0, 6) alu_sub(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xD8, 6) alu_sbc(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xE0, 6) alu_and(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xE8, 6) alu_xor(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xF0, 6) alu_or(a, f, fetch8(pc)); t += TS(7); NEXT;
        MAIN_AT(0xF8, 6) alu_cp(a, f, fetch8(pc)); t += TS(7); NEXT;

        MAIN_AT(0xD0, 3)                                                    // OUT (n),A: port A, n; 11 T
            v = fetch8(pc);
            t += TS(11);
            PORT_OUT(a, v, a)
            NEXT;
        MAIN_AT(0xD8, 3)                                                    // IN A,(n): port A, n; 11 T
            v = fetch8(pc);
            t += TS(11);
            PORT_IN(a, a, v)
            NEXT;

        MAIN_AT(0xD8, 1)                                                    // EXX: 4 T
            std::swap(bc, bc_); std::swap(de, de_); std::swap(hl, hl_);
            t += TS(4);
            NEXT;
        MAIN_AT(0xE8, 3) std::swap(de, hl); t += TS(4); NEXT;               // EX DE,HL
        MAIN_AT(0xE0, 3)                                                    // EX (SP),HL: 19 T
            addr = read16(sp); write16(sp, hl); hl = addr;
            t += TS(19);
            NEXT;
        MAIN_AT(0xF8, 1) sp = hl; t += TS(6); NEXT;                         // LD SP,HL

        // DI and EI: 4 T; no interrupt is accepted right after them.
        MAIN_AT(0xF0, 3) iff1 = iff2 = 0; t += TS(4) + R_STEP; continue;
        MAIN_AT(0xF8, 3) iff1 = iff2 = 1; t += TS(4 + limit) + R_STEP; blocked = 1; limit = 0; continue;

        MAIN_AT(0xC8, 3)                                                    // CB prefix
            op = fetch8(pc);
            t += R_STEP;
            switch (op) {
            CB_ROTATE_ROW(0x00, 0) CB_ROTATE_ROW(0x08, 1) CB_ROTATE_ROW(0x10, 2) CB_ROTATE_ROW(0x18, 3)
            CB_ROTATE_ROW(0x20, 4) CB_ROTATE_ROW(0x28, 5) CB_ROTATE_ROW(0x30, 6) CB_ROTATE_ROW(0x38, 7)
            CB_BIT_ROW(0x40, 0) CB_BIT_ROW(0x48, 1) CB_BIT_ROW(0x50, 2) CB_BIT_ROW(0x58, 3)
            CB_BIT_ROW(0x60, 4) CB_BIT_ROW(0x68, 5) CB_BIT_ROW(0x70, 6) CB_BIT_ROW(0x78, 7)
            CB_RES_ROW(0x80, 0) CB_RES_ROW(0x88, 1) CB_RES_ROW(0x90, 2) CB_RES_ROW(0x98, 3)
            CB_RES_ROW(0xA0, 4) CB_RES_ROW(0xA8, 5) CB_RES_ROW(0xB0, 6) CB_RES_ROW(0xB8, 7)
            CB_SET_ROW(0xC0, 0) CB_SET_ROW(0xC8, 1) CB_SET_ROW(0xD0, 2) CB_SET_ROW(0xD8, 3)
            CB_SET_ROW(0xE0, 4) CB_SET_ROW(0xE8, 5) CB_SET_ROW(0xF0, 6) CB_SET_ROW(0xF8, 7)
            }
            NEXT;

        MAIN_AT(0xE8, 5) goto ed_prefix;
        // DD and FD: 4 T and one R advance each, an instruction of their own
        // whose table decodes the opcode after it; no interrupt test, but a
        // frame may end before that opcode is fetched.
        MAIN_AT(0xD8, 5) INDEX_PREFIX(dd_table)
        MAIN_AT(0xF8, 5) INDEX_PREFIX(fd_table)

        // ---- DD and FD opcodes, and DDCB / FDCB ----
        INDEX_OPCODES(DD_AT, ix, ixh, ixl)
        INDEX_OPCODES(FD_AT, iy, iyh, iyl)

        INDEX_CB_ROTATE_ROW(0x00, 0) INDEX_CB_ROTATE_ROW(0x08, 1) INDEX_CB_ROTATE_ROW(0x10, 2)
        INDEX_CB_ROTATE_ROW(0x18, 3) INDEX_CB_ROTATE_ROW(0x20, 4) INDEX_CB_ROTATE_ROW(0x28, 5)
        INDEX_CB_ROTATE_ROW(0x30, 6) INDEX_CB_ROTATE_ROW(0x38, 7)
        INDEX_CB_BIT_ROW(0x40, 0) INDEX_CB_BIT_ROW(0x48, 1) INDEX_CB_BIT_ROW(0x50, 2) INDEX_CB_BIT_ROW(0x58, 3)
        INDEX_CB_BIT_ROW(0x60, 4) INDEX_CB_BIT_ROW(0x68, 5) INDEX_CB_BIT_ROW(0x70, 6) INDEX_CB_BIT_ROW(0x78, 7)
        INDEX_CB_RES_ROW(0x80, 0) INDEX_CB_RES_ROW(0x88, 1) INDEX_CB_RES_ROW(0x90, 2) INDEX_CB_RES_ROW(0x98, 3)
        INDEX_CB_RES_ROW(0xA0, 4) INDEX_CB_RES_ROW(0xA8, 5) INDEX_CB_RES_ROW(0xB0, 6) INDEX_CB_RES_ROW(0xB8, 7)
        INDEX_CB_SET_ROW(0xC0, 0) INDEX_CB_SET_ROW(0xC8, 1) INDEX_CB_SET_ROW(0xD0, 2) INDEX_CB_SET_ROW(0xD8, 3)
        INDEX_CB_SET_ROW(0xE0, 4) INDEX_CB_SET_ROW(0xE8, 5) INDEX_CB_SET_ROW(0xF0, 6) INDEX_CB_SET_ROW(0xF8, 7)
        }

        continue;

    ed_prefix:
        op = fetch8(pc);
        t += R_STEP;
        switch (op) {
        // IN r,(C): 12 T; S, Z, bits 5 and 3, parity from the byte, H = N = 0
        case 0x40: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_b(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x48: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_c(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x50: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_d(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x58: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_e(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x60: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_h(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x68: t += TS(12); PORT_IN(v, GET_b, GET_c) SET_l(v); f = (f & FLAG_C) | sz53p_table[v]; break;
        case 0x70: t += TS(12); PORT_IN(v, GET_b, GET_c) f = (f & FLAG_C) | sz53p_table[v]; break; // IN (C): flags only
        case 0x78: t += TS(12); PORT_IN(a, GET_b, GET_c) f = (f & FLAG_C) | sz53p_table[a]; break;

        // OUT (C),r: 12 T
        case 0x41: t += TS(12); PORT_OUT(GET_b, GET_c, GET_b) break;
        case 0x49: t += TS(12); PORT_OUT(GET_b, GET_c, GET_c) break;
        case 0x51: t += TS(12); PORT_OUT(GET_b, GET_c, GET_d) break;
        case 0x59: t += TS(12); PORT_OUT(GET_b, GET_c, GET_e) break;
        case 0x61: t += TS(12); PORT_OUT(GET_b, GET_c, GET_h) break;
        case 0x69: t += TS(12); PORT_OUT(GET_b, GET_c, GET_l) break;
        case 0x71: t += TS(12); PORT_OUT(GET_b, GET_c, 0) break;            // OUT (C),0
        case 0x79: t += TS(12); PORT_OUT(GET_b, GET_c, a) break;

        // SBC HL,rr and ADC HL,rr: 15 T
        case 0x42: sbc16(hl, f, bc); t += TS(15); break;
        case 0x52: sbc16(hl, f, de); t += TS(15); break;
        case 0x62: sbc16(hl, f, hl); t += TS(15); break;
        case 0x72: sbc16(hl, f, sp); t += TS(15); break;
        case 0x4A: adc16(hl, f, bc); t += TS(15); break;
        case 0x5A: adc16(hl, f, de); t += TS(15); break;
        case 0x6A: adc16(hl, f, hl); t += TS(15); break;
        case 0x7A: adc16(hl, f, sp); t += TS(15); break;

        // LD (nn),rr and LD rr,(nn): 20 T
        case 0x43: write16(fetch16(pc), bc); t += TS(20); break;
        case 0x53: write16(fetch16(pc), de); t += TS(20); break;
        case 0x63: write16(fetch16(pc), hl); t += TS(20); break;
        case 0x73: write16(fetch16(pc), sp); t += TS(20); break;
        case 0x4B: bc = read16(fetch16(pc)); t += TS(20); break;
        case 0x5B: de = read16(fetch16(pc)); t += TS(20); break;
        case 0x6B: hl = read16(fetch16(pc)); t += TS(20); break;
        case 0x7B: sp = read16(fetch16(pc)); t += TS(20); break;

        // NEG: A = 0 - A, flags as SUB; 8 T
        case 0x44: case 0x4C: case 0x54: case 0x5C:
        case 0x64: case 0x6C: case 0x74: case 0x7C:
            a = sub8(0, f, a, 0);
            t += TS(8);
            break;

        case 0x45: pc = pop16(sp); iff1 = iff2; SET_LIMIT() t += TS(14); break; // RETN
        case 0x4D: case 0x55: case 0x5D: case 0x65:                         // RETI: IFFs kept
        case 0x6D: case 0x75: case 0x7D:
            pc = pop16(sp);
            t += TS(14);
            break;

        // IM: the mode code 0 (IM 0), 1 (ED 4E/6E), 2 (IM 1), 3 (IM 2); 8 T
        case 0x46: case 0x66: im = 0; t += TS(8); break;
        case 0x4E: case 0x6E: im = 1; t += TS(8); break;
        case 0x56: case 0x76: im = 2; t += TS(8); break;
        case 0x5E: case 0x7E: im = 3; t += TS(8); break;

        case 0x47: i = a; t += TS(9); break;                                    // LD I,A
        case 0x4F: t = (t & ~r_bits) | (a & 0x7F); r7 = a & 0x80; t += TS(9); break;                     // LD R,A
        case 0x57:                                                          // LD A,I: P/V = IFF2
            a = i;
            f = uint8_t((f & FLAG_C) | sz53_table[a] | (iff2 ? FLAG_PV : 0));
            t += TS(9);
            break;
        case 0x5F:                                                          // LD A,R
            a = uint8_t((t & 0x7F) | r7);
            f = uint8_t((f & FLAG_C) | sz53_table[a] | (iff2 ? FLAG_PV : 0));
            t += TS(9);
            break;

        case 0x67:                                                          // RRD: 18 T
            v = HL_MEM;
            HL_MEM = uint8_t(a << 4 | v >> 4);
            a = uint8_t((a & 0xF0) | (v & 0x0F));
            f = (f & FLAG_C) | sz53p_table[a];
            t += TS(18);
            break;
        case 0x6F:                                                          // RLD: 18 T
            v = HL_MEM;
            HL_MEM = uint8_t(v << 4 | (a & 0x0F));
            a = uint8_t((a & 0xF0) | v >> 4);
            f = (f & FLAG_C) | sz53p_table[a];
            t += TS(18);
            break;

        case 0xA0: BLOCK_LD(1)                                              // LDI
        case 0xA8: BLOCK_LD(-1)                                             // LDD
        case 0xB0: BLOCK_LD_REPEAT(1, 0xB0)                                 // LDIR
        case 0xB8: BLOCK_LD_REPEAT(-1, 0xB8)                                // LDDR
        case 0xA1: BLOCK_CP(1, false)                                       // CPI
        case 0xA9: BLOCK_CP(-1, false)                                      // CPD
        case 0xB1: BLOCK_CP(1, true)                                        // CPIR
        case 0xB9: BLOCK_CP(-1, true)                                       // CPDR
        case 0xA2: BLOCK_IN(1, 0, false)                                    // INI
        case 0xAA: BLOCK_IN(-1, FLAG_PV, false)                             // IND
        case 0xB2: BLOCK_IN(1, 0, true)                                     // INIR
        case 0xBA: BLOCK_IN(-1, FLAG_PV, true)                              // INDR
        case 0xA3: BLOCK_OUT(1, false)                                      // OUTI
        case 0xAB: BLOCK_OUT(-1, false)                                     // OUTD
        case 0xB3: BLOCK_OUT(1, true)                                       // OTIR
        case 0xBB: BLOCK_OUT(-1, true)                                      // OTDR

        default: t += TS(8); break;                                             // undefined: 8 T no-op
        }
        NEXT;
    }

out:
    s.a = a; s.f = f; set_pair(s.b, s.c, bc); set_pair(s.d, s.e, de); set_pair(s.h, s.l, hl);
    s.a_ = a_; s.f_ = f_; set_pair(s.b_, s.c_, bc_); set_pair(s.d_, s.e_, de_); set_pair(s.h_, s.l_, hl_);
    s.ix = ix; s.iy = iy; s.sp = sp; s.pc = pc;
    s.i = i;
    s.r = uint8_t(((t - R_STEP) & 0x7F) | r7);   // less the fetch not made
    s.iff1 = iff1; s.iff2 = iff2; s.im = im; s.interrupt_pending = pending;
    tstates = CLOCK();
    used = clock_taken + CLOCK() - t_start;
}

} // namespace

void cpu_run_track(const uint8_t *song_data, const uint8_t *points) {
    // Every register pair starts at the record's hi * 256 + lo, SP from the
    // points record, everything else at 0.
    const uint8_t hi = song_data[8], lo = song_data[9];
    cpu_state s{};
    s.a = s.b = s.d = s.h = s.a_ = s.b_ = s.d_ = s.h_ = hi;
    s.f = s.c = s.e = s.l = s.f_ = s.c_ = s.e_ = s.l_ = lo;
    s.ix = s.iy = pair(hi, lo);
    s.sp = pair(points[0], points[1]);
    tstates = 0;
    uint64_t used;
    if (cpu_skip_idle_loops) cpu_execute<false, true>(s, 0, -1, used);
    else cpu_execute<false, false>(s, 0, -1, used);
}

cpu_state cpu_run_state(const cpu_state &start, uint64_t max_tstates, int32_t stop_pc, uint64_t *tstates_used) {
    cpu_state s = start;
    uint64_t used;
    if (cpu_skip_idle_loops) cpu_execute<true, true>(s, max_tstates, stop_pc, used);
    else cpu_execute<true, false>(s, max_tstates, stop_pc, used);
    if (tstates_used) *tstates_used = used;
    return s;
}

void cpu_reset() {
    std::memset(cpu_memory, 0, sizeof cpu_memory);
    tstates = 0;
    clock_taken = 0;
    frame_tstates = spectrum_frame_tstates;
    cpu_skip_idle_loops = 1;
    cpu_closed_form_passes = 0;
}
