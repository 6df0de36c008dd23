// The track start: rebuilds the machine's whole 64 KiB from nothing for one track.
// Page 0 holds RET everywhere but an EI at 0x0038 (so an IM 1 interrupt answers
// with EI, RET) and a start-up routine at 0x0000 that calls the track's start
// routine with interrupts off, then loops on IM, EI, HALT, calling the track's
// interrupt routine after every frame interrupt in IM 1, or leaving it to the
// track's own IM 2 vector when it names none. Then the blocks are copied.
#include "cpu.h"
#include "tune.h"

#include <cstring>

namespace {

void put_le(uint8_t *at, unsigned address) {
    at[0] = uint8_t(address & 0xFF);
    at[1] = uint8_t(address >> 8);
}

void write_startup(unsigned start, unsigned interrupt) {
    uint8_t *m = cpu_memory;
    m[0x0000] = 0xF3;                       // DI
    m[0x0001] = 0xCD;                       // CALL start
    put_le(m + 0x0002, start);
    m[0x0004] = 0xED;                       // IM 1 or IM 2
    m[0x0005] = interrupt ? 0x56 : 0x5E;
    m[0x0006] = 0xFB;                       // EI
    m[0x0007] = 0x76;                       // HALT
    if (interrupt) {
        m[0x0008] = 0xCD;                   // CALL interrupt
        put_le(m + 0x0009, interrupt);
        m[0x000B] = 0x18;                   // JR 0x0004
        m[0x000C] = 0xF7;
    } else {
        m[0x0008] = 0x18;                   // JR 0x0004
        m[0x0009] = 0xFA;
    }
}

} // namespace

void track_memory_setup(int track_index) {
    const tune_track &t = tune.tracks[track_index];
    const uint8_t *data = tune.data;
    const long length = tune.length;
    unsigned init = tune_word(t.points + 2);
    unsigned interrupt = tune_word(t.points + 4);
    unsigned first_block = tune_word(t.blocks);

    std::memset(cpu_memory, 0xC9, 0x100);
    std::memset(cpu_memory + 0x100, 0xFF, 0x4000 - 0x100);
    std::memset(cpu_memory + 0x4000, 0x00, 0x10000 - 0x4000);
    cpu_memory[0x0038] = 0xFB;
    write_startup(init ? init : first_block, interrupt);

    // The reader made sure the list ends inside the file; the bound is kept here
    // too so the walk can never leave the loaded bytes.
    for (long e = t.blocks - data; e + 2 <= length; e += 6) {
        unsigned address = tune_word(data + e);
        if (address == 0 || e + 6 > length) break;
        unsigned size = tune_word(data + e + 2);
        long source = tune_pointer_target(data, e + 4);
        if (source < 0 || source >= length) continue;
        long n = size;
        if (n > length - source) n = length - source;
        if (address + n > 0x10000) n = 0x10000 - address;
        std::memcpy(cpu_memory + address, data + source, size_t(n));
    }
}
