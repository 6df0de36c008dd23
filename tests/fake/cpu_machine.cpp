// The machine of the processor tests (see cpu_machine.h). The frame tick and
// the two port calls that the Z80 core makes are answered here and recorded,
// with the clock at each, in `machine`; register and memory settings come in
// as text ("A=12 HL=8000 (8100)=55") and whole states go out through one
// comparison that names every differing field.
#include "cpu_machine.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "player.h"
#include "ports.h"

// A check turns text settings into a start state and memory bytes, lets the core run code from
// 0x8000, and compares the final state with a wanted one built from the same start. During the run
// the core calls back into the tick and port functions, which share `machine` and the global clock
// with the test. machine_reset has to come before hooks, stop_at_tick or in_value are set, because
// it replaces the whole of `machine`.
fake_machine machine;
volatile sig_atomic_t playing = 1;
int paused = 0;

// The tick is recorded before it is counted, so n starts at 1 and a stop_at_tick of 0 never
// matches. The hook runs before the comparison and can still end the run at this very tick by
// setting stop_at_tick to n.
int player_frame_tick() {
    machine.tick_tstates.push_back(tstates);
    int n = int(machine.tick_tstates.size());
    if (machine.on_tick) machine.on_tick(n);
    return machine.stop_at_tick != n;
}

// The machine stays undecided, the beeper at 0 and its batch without room for
// the player's loop, so that no OUT is one the ports take in line
// (port_out_in_line): every one comes here, from the test entry and from
// cpu_run_track alike.
int machine_kind = MACHINE_UNDECIDED;
int beeper_level = 0;
uint64_t beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_batch_room = 0;

// The hook sees tstates at the stamp and may change it, as the switch to the
// CPC changes the clock; what it takes off is returned to the core.
uint64_t port_out(int high, int low, int value, uint64_t stamp) {
    machine.outs.push_back({high, low, value, stamp});
    tstates = stamp;
    if (machine.on_out) machine.on_out(machine.outs.back());
    // With a stamp of 1000 and a hook that sets tstates to 400, this returns 600; with no hook it
    // is 0. The subtraction is unsigned, so a hook must not move the clock past the stamp.
    return stamp - tstates;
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
    // Set after cpu_reset, so the caller's frame length holds whatever the reset does.
    frame_tstates = frame_length;
}

std::vector<uint8_t> hex_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    std::string digits;
    // Spaces go before the digits are paired, so "DD21" and "DD 21" give the same two bytes.
    for (char ch : text)
        if (ch != ' ') digits += ch;
    if (digits.size() % 2) throw std::invalid_argument("odd hex string: " + text);
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void poke(uint16_t address, const std::vector<uint8_t> &bytes) {
    // The 16-bit address wraps, so a run of bytes that passes 0xFFFF goes on at 0x0000.
    for (uint8_t b : bytes) cpu_memory[address++] = b;
}

namespace {

struct assignment {
    std::string name;
    unsigned value;
    bool memory;
    uint16_t address;
};

// Splits at spaces and reads each value as hex: "A=12 (8100)=55" gives register A with 0x12 and
// memory address 0x8100 with 0x55. An empty string gives no assignments.
std::vector<assignment> parse(const std::string &settings) {
    std::vector<assignment> out;
    size_t pos = 0;
    while (pos < settings.size()) {
        size_t end = settings.find(' ', pos);
        if (end == std::string::npos) end = settings.size();
        std::string item = settings.substr(pos, end - pos);
        pos = end + 1;
        // Two spaces in a row, or one at the end, leave an empty item.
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

// Every field of the state by its name, in the order the comparison lists them.
struct byte_field {
    const char *name;
    uint8_t cpu_state::*field;
};
// A state field missing from both this table and word_fields can't be set by name, and same_state
// won't notice when it differs.
constexpr byte_field byte_fields[] = {
    {"A", &cpu_state::a}, {"F", &cpu_state::f}, {"B", &cpu_state::b}, {"C", &cpu_state::c},
    {"D", &cpu_state::d}, {"E", &cpu_state::e}, {"H", &cpu_state::h}, {"L", &cpu_state::l},
    {"A'", &cpu_state::a_}, {"F'", &cpu_state::f_}, {"B'", &cpu_state::b_}, {"C'", &cpu_state::c_},
    {"D'", &cpu_state::d_}, {"E'", &cpu_state::e_}, {"H'", &cpu_state::h_}, {"L'", &cpu_state::l_},
    {"I", &cpu_state::i}, {"R", &cpu_state::r}, {"IFF1", &cpu_state::iff1}, {"IFF2", &cpu_state::iff2},
    {"IM", &cpu_state::im}, {"PENDING", &cpu_state::interrupt_pending},
};

struct word_field {
    const char *name;
    uint16_t cpu_state::*field;
};
constexpr word_field word_fields[] = {
    {"IX", &cpu_state::ix}, {"IY", &cpu_state::iy}, {"SP", &cpu_state::sp}, {"PC", &cpu_state::pc},
};

// Register pairs by their 8-bit halves.
struct pair_field {
    const char *name;
    uint8_t cpu_state::*hi, cpu_state::*lo;
};
// Used for setting only; a comparison already sees both halves through byte_fields.
constexpr pair_field pair_fields[] = {
    {"AF", &cpu_state::a, &cpu_state::f}, {"BC", &cpu_state::b, &cpu_state::c},
    {"DE", &cpu_state::d, &cpu_state::e}, {"HL", &cpu_state::h, &cpu_state::l},
    {"AF'", &cpu_state::a_, &cpu_state::f_}, {"BC'", &cpu_state::b_, &cpu_state::c_},
    {"DE'", &cpu_state::d_, &cpu_state::e_}, {"HL'", &cpu_state::h_, &cpu_state::l_},
};

// Values are cut to the width of the field, and a pair is split: AF=1000 puts 0x10 in A and 0x00
// in F.
bool set_field(cpu_state &s, const std::string &name, unsigned value) {
    for (const byte_field &f : byte_fields)
        if (name == f.name) return s.*f.field = uint8_t(value), true;
    for (const word_field &f : word_fields)
        if (name == f.name) return s.*f.field = uint16_t(value), true;
    for (const pair_field &f : pair_fields)
        if (name == f.name) return s.*f.hi = uint8_t(value >> 8), s.*f.lo = uint8_t(value), true;
    return false;
}

} // namespace

// Settings apply from left to right, so "A=12 AF=3456" leaves A at 0x34. Memory items are passed
// over, which lets one string serve both this and apply_memory.
void apply_registers(cpu_state &s, const std::string &settings) {
    for (const assignment &a : parse(settings))
        if (!a.memory && !set_field(s, a.name, a.value)) throw std::invalid_argument("unknown register " + a.name);
}

void apply_memory(const std::string &settings) {
    for (const assignment &a : parse(settings))
        if (a.memory) cpu_memory[a.address] = uint8_t(a.value);
}

::testing::AssertionResult memory_matches(const std::string &settings) {
    std::string diffs;
    char line[80];
    for (const assignment &a : parse(settings)) {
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
    auto differ = [&](const char *name, unsigned want, unsigned got, int width) {
        std::snprintf(line, sizeof line, " %s: expected %0*X, got %0*X;", name, width, want, width, got);
        diffs += line;
    };
    for (const byte_field &f : byte_fields)
        if (x.*f.field != y.*f.field) differ(f.name, x.*f.field, y.*f.field, 2);
    for (const word_field &f : word_fields)
        if (x.*f.field != y.*f.field) differ(f.name, x.*f.field, y.*f.field, 4);
    if (diffs.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state differs:" << diffs;
}

cpu_state base_state() {
    // Fields not named below, such as I, R, IFF1 and IM, start at zero.
    cpu_state s{};
    apply_registers(s, "AF=1000 BC=2030 DE=4050 HL=9000 AF'=A1B1 BC'=C1D1 DE'=E1F1 HL'=0102 "
                       "IX=A000 IY=B000 SP=F000 PC=8000");
    return s;
}

void PrintTo(const instruction_case &c, std::ostream *os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<instruction_case> &info) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
    // cases must differ in more than punctuation: "(IX+1)" and "(IX-1)" both become "_IX_1_".
    for (const char *p = info.param.name; *p; p++) name += std::isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

namespace {

// M1 cycles of one instruction: one per DD or FD prefix, two for a CB or ED
// instruction, and DDCB/FDCB count their prefix and the CB only.
int opcode_fetches(const std::vector<uint8_t> &code) {
    size_t i = 0;
    while (i < code.size() && (code[i] == 0xDD || code[i] == 0xFD)) i++;
    // Must come before the plain CB test, which would count 3 for DD CB instead of 2.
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
    // Poked after the memory settings, so the code wins where they overlap.
    poke(0x8000, code);
    cpu_state want = start;
    want.pc = uint16_t(0x8000 + code.size());
    // R counts in its low seven bits and keeps bit 7: 0xFF after two fetches becomes 0x81.
    want.r = uint8_t((start.r & 0x80) | ((start.r + opcode_fetches(code)) & 0x7F));
    // Applied last, so a PC or R named in "after" replaces the computed one. A case that jumps has
    // to name its PC, since the run below ends there.
    apply_registers(want, c.after);
    uint64_t used = 0;
    cpu_state got = cpu_run_state(start, 100'000'000, want.pc, &used);
    EXPECT_TRUE(same_state(want, got));
    EXPECT_TRUE(memory_matches(c.after));
    EXPECT_EQ(c.tstates, used) << "T-states";
    EXPECT_TRUE(machine.tick_tstates.empty());
}
