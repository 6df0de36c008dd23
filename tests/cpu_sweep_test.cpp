// Every 8-bit arithmetic, logic, INC/DEC and CB rotate instruction over every
// operand and carry, against the flags as the manual defines them, computed
// here the plain way: nibble sums for H, signed sums for P/V, bit counts for
// parity (S 80, Z 40, 5 20, H 10, 3 08, P/V 04, N 02, C 01).
#include "cpu_machine.h"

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

TEST(Sweep, IncDecA) {
    machine_reset();
    int failures = 0;
    for (unsigned v = 0; v < 256; v++)
        for (unsigned cin = 0; cin < 2; cin++) {
            unsigned inc = (v + 1) & 0xFF, dec = (v - 1) & 0xFF;
            outcome want_inc{uint8_t(inc), uint8_t(sz53(inc) | ((v & 0xF) == 0xF ? 0x10 : 0) |
                                                   (v == 0x7F ? 0x04 : 0) | cin)};
            outcome want_dec{uint8_t(dec), uint8_t(sz53(dec) | ((v & 0xF) == 0 ? 0x10 : 0) |
                                                   (v == 0x80 ? 0x04 : 0) | 0x02 | cin)};
            outcome got_inc = run_on_a({0x3C}, v, cin), got_dec = run_on_a({0x3D}, v, cin);
            if ((want_inc.a != got_inc.a || want_inc.f != got_inc.f) && failures++ < 10)
                ADD_FAILURE() << "INC A=" << v << " C=" << cin << ": got F=" << int(got_inc.f);
            if ((want_dec.a != got_dec.a || want_dec.f != got_dec.f) && failures++ < 10)
                ADD_FAILURE() << "DEC A=" << v << " C=" << cin << ": got F=" << int(got_dec.f);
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
