// Every 8-bit arithmetic, logic, INC/DEC and CB rotate instruction over every
// operand and carry, against the flags as the manual defines them, computed
// here the plain way: nibble sums for H, signed sums for P/V, bit counts for
// parity (S 80, Z 40, 5 20, H 10, 3 08, P/V 04, N 02, C 01).
#include "cpu_machine.h"

#include <cstdio>

namespace {

uint8_t sz53(unsigned r) { return uint8_t((r & 0xA8) | (r == 0 ? 0x40 : 0)); }

uint8_t parity_flag(unsigned r) {
    int bits = 0;
    for (int k = 0; k < 8; k++) bits += (r >> k) & 1;
    return bits % 2 == 0 ? 0x04 : 0x00;
}

int8_t as_signed(unsigned v) { return int8_t(uint8_t(v)); }

struct outcome {
    uint8_t a, f;
};

// ALU A,B with A = a, B = v and the carry flag cin.
outcome alu_reference(int op, unsigned a, unsigned v, unsigned cin) {
    const unsigned c = (op == 1 || op == 3) ? cin : 0;   // ADC and SBC take the carry
    switch (op) {
    case 0: case 1: {
        unsigned r = (a + v + c) & 0xFF;
        int sr = as_signed(a) + as_signed(v) + int(c);
        uint8_t f = uint8_t(sz53(r) | (((a & 0xF) + (v & 0xF) + c) > 0xF ? 0x10 : 0) |
                            (sr < -128 || sr > 127 ? 0x04 : 0) | (a + v + c > 0xFF ? 0x01 : 0));
        return {uint8_t(r), f};
    }
    case 2: case 3: case 7: {
        unsigned r = (a - v - c) & 0xFF;
        int sr = as_signed(a) - as_signed(v) - int(c);
        uint8_t f = uint8_t(sz53(r) | ((a & 0xF) < (v & 0xF) + c ? 0x10 : 0) | (sr < -128 || sr > 127 ? 0x04 : 0) |
                            0x02 | (a < v + c ? 0x01 : 0));
        return {uint8_t(op == 7 ? a : r), f};   // CP keeps A, flags from the difference
    }
    case 4: return {uint8_t(a & v), uint8_t(sz53(a & v) | 0x10 | parity_flag(a & v))};
    case 5: return {uint8_t(a ^ v), uint8_t(sz53(a ^ v) | parity_flag(a ^ v))};
    default: return {uint8_t(a | v), uint8_t(sz53(a | v) | parity_flag(a | v))};
    }
}

outcome run_on_a(const std::vector<uint8_t> &code, unsigned a, unsigned f, unsigned b = 0) {
    static const cpu_state base = base_state();
    cpu_state s = base;
    s.a = uint8_t(a);
    s.f = uint8_t(f);
    s.b = uint8_t(b);
    poke(0x8000, code);
    cpu_state got = cpu_run_state(s, 100, int32_t(0x8000 + code.size()));
    return {got.a, got.f};
}

const char *const alu_names[8] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};

TEST(Sweep, AluAB) {
    machine_reset();
    int failures = 0;
    for (int op = 0; op < 8; op++)
        for (unsigned a = 0; a < 256; a++)
            for (unsigned v = 0; v < 256; v++)
                for (unsigned cin = 0; cin < 2; cin++) {
                    outcome want = alu_reference(op, a, v, cin);
                    outcome got = run_on_a({uint8_t(0x80 | op << 3)}, a, cin, v);
                    if ((want.a != got.a || want.f != got.f) && failures++ < 10)
                        ADD_FAILURE() << alu_names[op] << " A=" << a << " B=" << v << " C=" << cin << ": want A="
                                      << int(want.a) << " F=" << int(want.f) << ", got A=" << int(got.a)
                                      << " F=" << int(got.f);
                }
    EXPECT_EQ(0, failures);
}

// INC and DEC flags from the operand v and the carry cin: H from the low
// nibble's carry or borrow, P/V at the signed overflow, N for DEC, C kept.
uint8_t inc_flags(unsigned v, unsigned cin) {
    return uint8_t(sz53((v + 1) & 0xFF) | ((v & 0xF) == 0xF ? 0x10 : 0) | (v == 0x7F ? 0x04 : 0) | cin);
}

uint8_t dec_flags(unsigned v, unsigned cin) {
    return uint8_t(sz53((v - 1) & 0xFF) | ((v & 0xF) == 0 ? 0x10 : 0) | (v == 0x80 ? 0x04 : 0) | 0x02 | cin);
}

TEST(Sweep, IncDecA) {
    machine_reset();
    int failures = 0;
    for (unsigned v = 0; v < 256; v++)
        for (unsigned cin = 0; cin < 2; cin++) {
            unsigned inc = (v + 1) & 0xFF, dec = (v - 1) & 0xFF;
            outcome want_inc{uint8_t(inc), inc_flags(v, cin)};
            outcome want_dec{uint8_t(dec), dec_flags(v, cin)};
            outcome got_inc = run_on_a({0x3C}, v, cin), got_dec = run_on_a({0x3D}, v, cin);
            if ((want_inc.a != got_inc.a || want_inc.f != got_inc.f) && failures++ < 10)
                ADD_FAILURE() << "INC A=" << v << " C=" << cin << ": got F=" << int(got_inc.f);
            if ((want_dec.a != got_dec.a || want_dec.f != got_dec.f) && failures++ < 10)
                ADD_FAILURE() << "DEC A=" << v << " C=" << cin << ": got F=" << int(got_dec.f);
        }
    EXPECT_EQ(0, failures);
}

// INC r and DEC r on every other 8-bit register, the index halves included,
// over every operand and carry, with the other half of the register's pair
// holding a value of its own: the whole state after it must be the start with
// only the register and F changed.
TEST(Sweep, IncDecEveryRegister) {
    struct target {
        const char *name;
        std::vector<uint8_t> prefix;
        unsigned code;   // the register's field in INC r (00 rrr 100)
        const char *pair;
        bool high;
    };
    const target targets[] = {
        {"B", {}, 0, "BC", true},           {"C", {}, 1, "BC", false},
        {"D", {}, 2, "DE", true},           {"E", {}, 3, "DE", false},
        {"H", {}, 4, "HL", true},           {"L", {}, 5, "HL", false},
        {"IXh", {0xDD}, 4, "IX", true},     {"IXl", {0xDD}, 5, "IX", false},
        {"IYh", {0xFD}, 4, "IY", true},     {"IYl", {0xFD}, 5, "IY", false},
    };
    machine_reset();
    int failures = 0;
    for (const target &r : targets)
        for (const bool dec : {false, true})
            for (unsigned v = 0; v < 256; v++)
                for (unsigned cin = 0; cin < 2; cin++) {
                    const unsigned other = v ^ 0xA5;
                    const unsigned start_pair = r.high ? (v << 8 | other) : (other << 8 | v);
                    const unsigned result = (dec ? v - 1 : v + 1) & 0xFF;
                    const unsigned end_pair = r.high ? (result << 8 | other) : (other << 8 | result);
                    char before[40], after[40];
                    std::snprintf(before, sizeof before, "%s=%04X F=%02X", r.pair, start_pair, cin);
                    std::snprintf(after, sizeof after, "%s=%04X F=%02X", r.pair, end_pair,
                                  dec ? dec_flags(v, cin) : inc_flags(v, cin));
                    std::vector<uint8_t> code = r.prefix;
                    code.push_back(uint8_t(r.code << 3 | (dec ? 5 : 4)));
                    cpu_state start = base_state();
                    apply_registers(start, before);
                    cpu_state want = start;
                    apply_registers(want, after);
                    want.pc = uint16_t(0x8000 + code.size());
                    want.r = uint8_t(code.size());
                    poke(0x8000, code);
                    const cpu_state got = cpu_run_state(start, 100, want.pc);
                    const ::testing::AssertionResult same = same_state(want, got);
                    if (!same && failures++ < 10)
                        ADD_FAILURE() << (dec ? "DEC " : "INC ") << r.name << " from " << before << ": " << same.message();
                }
    EXPECT_EQ(0, failures);
}

TEST(Sweep, CbRotatesOnA) {
    machine_reset();
    const char *names[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
    int failures = 0;
    for (unsigned kind = 0; kind < 8; kind++)
        for (unsigned v = 0; v < 256; v++)
            for (unsigned cin = 0; cin < 2; cin++) {
                const unsigned top = v >> 7, bottom = v & 1;
                unsigned r, out;
                switch (kind) {
                case 0: r = v << 1 | top; out = top; break;
                case 1: r = v >> 1 | bottom << 7; out = bottom; break;
                case 2: r = v << 1 | cin; out = top; break;
                case 3: r = v >> 1 | cin << 7; out = bottom; break;
                case 4: r = v << 1; out = top; break;
                case 5: r = v >> 1 | (v & 0x80); out = bottom; break;
                case 6: r = v << 1 | 1; out = top; break;
                default: r = v >> 1; out = bottom; break;
                }
                r &= 0xFF;
                outcome want{uint8_t(r), uint8_t(sz53(r) | parity_flag(r) | out)};
                outcome got = run_on_a({0xCB, uint8_t(0x07 | kind << 3)}, v, cin);
                if ((want.a != got.a || want.f != got.f) && failures++ < 10)
                    ADD_FAILURE() << names[kind] << " A=" << v << " C=" << cin << ": got A=" << int(got.a)
                                  << " F=" << int(got.f);
            }
    EXPECT_EQ(0, failures);
}

} // namespace
