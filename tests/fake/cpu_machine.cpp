#include "cpu_machine.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "player.h"
#include "ports.h"

fake_machine machine;
volatile sig_atomic_t playing = 1;
int paused = 0;

int player_frame_tick() {
    machine.tick_tstates.push_back(tstates);
    int n = int(machine.tick_tstates.size());
    if (machine.on_tick) machine.on_tick(n);
    return machine.stop_at_tick != n;
}

void port_out(int high, int low, int value) {
    machine.outs.push_back({high, low, value, tstates});
    if (machine.on_out) machine.on_out(machine.outs.back());
}

int port_in(int high, int low) {
    machine.ins.push_back({high, low, machine.in_value, tstates});
    return machine.in_value;
}

void machine_reset(uint64_t frame_length) {
    machine = fake_machine{};
    playing = 1;
    paused = 0;
    cpu_reset();
    frame_tstates = frame_length;
}

std::vector<uint8_t> hex_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char ch : text)
        if (ch != ' ') digits += ch;
    if (digits.size() % 2) throw std::invalid_argument("odd hex string: " + text);
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void poke(uint16_t address, const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes) cpu_memory[address++] = b;
}

namespace {

struct assignment {
    std::string name;
    unsigned value;
    bool memory;
    uint16_t address;
};

std::vector<assignment> parse(const std::string &spec) {
    std::vector<assignment> out;
    size_t pos = 0;
    while (pos < spec.size()) {
        size_t end = spec.find(' ', pos);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("no '=' in " + item);
        assignment a{item.substr(0, eq), unsigned(std::stoul(item.substr(eq + 1), nullptr, 16)), false, 0};
        if (a.name.front() == '(') {
            a.memory = true;
            a.address = uint16_t(std::stoul(a.name.substr(1, a.name.size() - 2), nullptr, 16));
        }
        out.push_back(a);
    }
    return out;
}

void set_pair(uint8_t &hi, uint8_t &lo, unsigned v) {
    hi = uint8_t(v >> 8);
    lo = uint8_t(v);
}

} // namespace

void apply_registers(cpu_state &s, const std::string &spec) {
    for (const assignment &a : parse(spec)) {
        if (a.memory) continue;
        const std::string &n = a.name;
        uint8_t v = uint8_t(a.value);
        if (n == "A") s.a = v; else if (n == "F") s.f = v;
        else if (n == "B") s.b = v; else if (n == "C") s.c = v;
        else if (n == "D") s.d = v; else if (n == "E") s.e = v;
        else if (n == "H") s.h = v; else if (n == "L") s.l = v;
        else if (n == "A'") s.a_ = v; else if (n == "F'") s.f_ = v;
        else if (n == "B'") s.b_ = v; else if (n == "C'") s.c_ = v;
        else if (n == "D'") s.d_ = v; else if (n == "E'") s.e_ = v;
        else if (n == "H'") s.h_ = v; else if (n == "L'") s.l_ = v;
        else if (n == "AF") set_pair(s.a, s.f, a.value);
        else if (n == "BC") set_pair(s.b, s.c, a.value);
        else if (n == "DE") set_pair(s.d, s.e, a.value);
        else if (n == "HL") set_pair(s.h, s.l, a.value);
        else if (n == "AF'") set_pair(s.a_, s.f_, a.value);
        else if (n == "BC'") set_pair(s.b_, s.c_, a.value);
        else if (n == "DE'") set_pair(s.d_, s.e_, a.value);
        else if (n == "HL'") set_pair(s.h_, s.l_, a.value);
        else if (n == "IX") s.ix = uint16_t(a.value);
        else if (n == "IY") s.iy = uint16_t(a.value);
        else if (n == "SP") s.sp = uint16_t(a.value);
        else if (n == "PC") s.pc = uint16_t(a.value);
        else if (n == "I") s.i = v;
        else if (n == "R") s.r = v;
        else if (n == "IFF1") s.iff1 = v;
        else if (n == "IFF2") s.iff2 = v;
        else if (n == "IM") s.im = v;
        else if (n == "PENDING") s.interrupt_pending = v;
        else throw std::invalid_argument("unknown register " + n);
    }
}

void apply_memory(const std::string &spec) {
    for (const assignment &a : parse(spec))
        if (a.memory) cpu_memory[a.address] = uint8_t(a.value);
}

::testing::AssertionResult memory_matches(const std::string &spec) {
    std::string diffs;
    char line[80];
    for (const assignment &a : parse(spec)) {
        if (!a.memory || cpu_memory[a.address] == a.value) continue;
        std::snprintf(line, sizeof line, " (%04X): expected %02X, got %02X;", a.address, a.value,
                      cpu_memory[a.address]);
        diffs += line;
    }
    if (diffs.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "memory differs:" << diffs;
}

::testing::AssertionResult same_state(const cpu_state &x, const cpu_state &y) {
    std::string diffs;
    char line[80];
    auto field = [&](const char *name, unsigned want, unsigned got, int width) {
        if (want == got) return;
        std::snprintf(line, sizeof line, " %s: expected %0*X, got %0*X;", name, width, want, width, got);
        diffs += line;
    };
    field("A", x.a, y.a, 2); field("F", x.f, y.f, 2);
    field("B", x.b, y.b, 2); field("C", x.c, y.c, 2);
    field("D", x.d, y.d, 2); field("E", x.e, y.e, 2);
    field("H", x.h, y.h, 2); field("L", x.l, y.l, 2);
    field("A'", x.a_, y.a_, 2); field("F'", x.f_, y.f_, 2);
    field("B'", x.b_, y.b_, 2); field("C'", x.c_, y.c_, 2);
    field("D'", x.d_, y.d_, 2); field("E'", x.e_, y.e_, 2);
    field("H'", x.h_, y.h_, 2); field("L'", x.l_, y.l_, 2);
    field("IX", x.ix, y.ix, 4); field("IY", x.iy, y.iy, 4);
    field("SP", x.sp, y.sp, 4); field("PC", x.pc, y.pc, 4);
    field("I", x.i, y.i, 2); field("R", x.r, y.r, 2);
    field("IFF1", x.iff1, y.iff1, 1); field("IFF2", x.iff2, y.iff2, 1);
    field("IM", x.im, y.im, 1); field("PENDING", x.interrupt_pending, y.interrupt_pending, 1);
    if (diffs.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state differs:" << diffs;
}

cpu_state base_state() {
    cpu_state s{};
    apply_registers(s, "AF=1000 BC=2030 DE=4050 HL=9000 AF'=A1B1 BC'=C1D1 DE'=E1F1 HL'=0102 "
                       "IX=A000 IY=B000 SP=F000 PC=8000");
    return s;
}

void PrintTo(const instruction_case &c, std::ostream *os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<instruction_case> &info) {
    std::string name;
    for (const char *p = info.param.name; *p; p++) name += std::isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

namespace {

// M1 cycles of one instruction: one per DD or FD prefix, two for a CB or ED
// instruction, and DDCB/FDCB count their prefix and the CB only.
int opcode_fetches(const std::vector<uint8_t> &code) {
    size_t i = 0;
    while (i < code.size() && (code[i] == 0xDD || code[i] == 0xFD)) i++;
    if (i < code.size() && i > 0 && code[i] == 0xCB) return int(i) + 1;
    if (i < code.size() && (code[i] == 0xCB || code[i] == 0xED)) return int(i) + 2;
    return int(i) + 1;
}

} // namespace

void check_instruction(const instruction_case &c) {
    machine_reset(1'000'000'000);   // no frame ends here
    cpu_state start = base_state();
    apply_registers(start, c.before);
    apply_memory(c.before);
    const std::vector<uint8_t> code = hex_bytes(c.code);
    poke(0x8000, code);
    cpu_state want = start;
    want.pc = uint16_t(0x8000 + code.size());
    want.r = uint8_t((start.r & 0x80) | ((start.r + opcode_fetches(code)) & 0x7F));
    apply_registers(want, c.after);
    uint64_t used = 0;
    cpu_state got = cpu_run_state(start, 100'000'000, want.pc, &used);
    EXPECT_TRUE(same_state(want, got));
    EXPECT_TRUE(memory_matches(c.after));
    EXPECT_EQ(c.tstates, used) << "T-states";
    EXPECT_TRUE(machine.tick_tstates.empty());
}
