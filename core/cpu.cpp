// Placeholder until the Z80 core lands: memory and clocks exist, nothing runs.
#include "cpu.h"
#include "player.h"

// Running a track only repeats the player's frame tick until it returns 0, with no Z80 instruction
// executed.
uint8_t cpu_memory[65536];
uint64_t tstates = 0;
uint64_t frame_tstates = 70938;

namespace {
constexpr std::array<uint8_t, 256> make_parity() {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; v++) {
        int bits = 0;
        for (int b = 0; b < 8; b++) bits += (v >> b) & 1;
        // The P/V flag's bit marks an even count of ones: 0x03 gives 0x04, 0x01 gives 0.
        t[v] = (bits & 1) ? 0x00 : 0x04;
    }
    return t;
}
} // namespace

const std::array<uint8_t, 256> parity_table = make_parity();

void cpu_run_track(const uint8_t *, const uint8_t *) {
    tstates = 0;
    while (player_frame_tick()) {}
}

cpu_state cpu_run_state(const cpu_state &start, uint64_t, int32_t) { return start; }
