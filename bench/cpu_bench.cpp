// Z80 speed through the player's own loop (cpu_run_track): a busy program
// that never halts, an idle tune that waits in HALT for each frame
// interrupt, and the benchmark set's tunes (bench/tunes) started as a track
// is. Reports emulated T-states per second of real time. The frame
// ticks and the ports are the benchmark's own, so only the processor is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu.h"
#include "player.h"
#include "ports.h"

volatile sig_atomic_t playing = 1;
int paused = 0;

namespace {

int frames_left = 0;
unsigned port_sink = 0;

constexpr int frames_per_run = 250;   // 5 s of the tune's time

std::vector<uint8_t> load_binary(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cpu_bench: can't read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes;
}

std::vector<uint8_t> load_workload() { return load_binary(CPU_WORKLOAD_BIN); }

// closed_form 0 runs the idle loops pass by pass.
void run_frames(benchmark::State &state, const std::vector<uint8_t> &code, int closed_form = 1) {
    const uint8_t song_data[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    const uint8_t points[6] = {0xF0, 0x00};
    uint64_t total = 0;
    for (auto _ : state) {
        cpu_reset();
        for (int k = 0; k < 1024; k++) cpu_memory[0x4000 + k] = uint8_t(k * 7 + (k >> 3));
        std::memcpy(cpu_memory, code.data(), code.size());
        cpu_skip_idle_loops = closed_form;
        frames_left = frames_per_run;
        cpu_run_track(song_data, points);
        total += uint64_t(frames_per_run) * frame_tstates;
    }
    state.counters["tstates_per_second"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(port_sink);
}

void busy_program(benchmark::State &state) { run_frames(state, load_workload()); }

// The start-up loop of a track in IM 1 (EI, HALT, CALL interrupt) with a
// player routine that writes 14 AY registers per frame.
void idle_tune(benchmark::State &state) {
    std::vector<uint8_t> code(0x200, 0xC9);
    const uint8_t startup[] = {0xF3, 0xCD, 0x00, 0x01, 0xED, 0x56, 0xFB, 0x76, 0xCD, 0x00, 0x01, 0x18, 0xF7};
    std::memcpy(code.data(), startup, sizeof startup);
    code[0x38] = 0xFB;
    // 0100: LD HL,0180h / LD D,0 / reg: LD BC,FFFDh / OUT (C),D / LD B,BFh /
    //       LD A,(HL) / OUT (C),A / INC HL / INC D / LD A,D / CP 14 / JR NZ,reg / RET
    const uint8_t player[] = {0x21, 0x80, 0x01, 0x16, 0x00, 0x01, 0xFD, 0xFF, 0xED, 0x51, 0x06, 0xBF,
                              0x7E, 0xED, 0x79, 0x23, 0x14, 0x7A, 0xFE, 0x0E, 0x20, 0xEF, 0xC9};
    std::memcpy(code.data() + 0x100, player, sizeof player);
    run_frames(state, code);
}

// A benchmark tune loaded at 0x8000 behind the start-up page a track gets:
// RET everywhere, EI at 0x0038, and DI / CALL INIT / IM / EI / HALT, calling
// INTERRUPT (0x8003) after each HALT where the tune has one.
void tune(benchmark::State &state, const char *name, bool with_interrupt, int closed_form = 1) {
    const std::vector<uint8_t> bin = load_binary(std::string(BENCH_TUNES_DIR) + "/" + name + ".bin");
    std::vector<uint8_t> code(0x8000 + bin.size(), 0);
    std::fill(code.begin(), code.begin() + 0x100, 0xC9);
    code[0x38] = 0xFB;
    const uint8_t with[] = {0xF3, 0xCD, 0x00, 0x80, 0xED, 0x56, 0xFB, 0x76, 0xCD, 0x03, 0x80, 0x18, 0xF7};
    const uint8_t without[] = {0xF3, 0xCD, 0x00, 0x80, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
    if (with_interrupt) std::memcpy(code.data(), with, sizeof with);
    else std::memcpy(code.data(), without, sizeof without);
    std::memcpy(code.data() + 0x8000, bin.data(), bin.size());
    run_frames(state, code, closed_form);
}

void tracker(benchmark::State &state) { tune(state, "tracker", true); }
void beeper_engine(benchmark::State &state) { tune(state, "beeper_engine", false); }
// The delay loops with the idle loops in closed form (1) and pass by pass (0).
void delay_djnz(benchmark::State &state) { tune(state, "delay_djnz", false, int(state.range(0))); }
void delay_bc(benchmark::State &state) { tune(state, "delay_bc", false, int(state.range(0))); }
void delay_c(benchmark::State &state) { tune(state, "delay_c", false, int(state.range(0))); }
void delay_h(benchmark::State &state) { tune(state, "delay_h", false, int(state.range(0))); }
void delay_de(benchmark::State &state) { tune(state, "delay_de", false, int(state.range(0))); }
void delay_bc_cp(benchmark::State &state) { tune(state, "delay_bc_cp", false, int(state.range(0))); }
void poll_ix(benchmark::State &state) { tune(state, "poll_ix", false); }

} // namespace

// The beeper's batch of edges is emptied at each frame's end, as the frame's
// rendering empties it.
uint64_t beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_batch_room = beeper_batch_size;
int player_frame_tick() {
    beeper_batch_count = 0;
    return --frames_left > 0;
}
// The Spectrum's ports as far as the Z80 sees them: a write to port 0xFE
// makes no call (port_out_in_line), neither one that repeats the beeper's
// level nor an edge, which goes into the batch; the others come here.
int machine_kind = MACHINE_SPECTRUM;
int beeper_level = 0;
uint64_t port_out(int high, int low, int value, uint64_t) {
    port_sink += unsigned(high ^ low ^ value);
    if (low == 0xFE) beeper_level = (value & 0x10) ? -beeper_high : beeper_high;
    return 0;
}
int port_in(int, int) { return 0xFF; }

BENCHMARK(busy_program)->Unit(benchmark::kMillisecond);
BENCHMARK(idle_tune)->Unit(benchmark::kMillisecond);
BENCHMARK(tracker)->Unit(benchmark::kMillisecond);
BENCHMARK(beeper_engine)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_djnz)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_bc)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_c)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_h)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_de)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(delay_bc_cp)->ArgName("closed_form")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(poll_ix)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
