// The track start: the whole 64 KiB as the machine finds it before the track's
// first instruction. Each case loads a built file and compares every byte of
// memory with a picture drawn by hand: the fill (RET in page 0 with EI at 0x0038,
// 0xFF up to 0x3FFF, zero above), the start-up routine written out opcode by
// opcode, and the blocks that must have been copied on top.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "aybuild.h"
#include "cpu.h"
#include "run.h"
#include "tune.h"

namespace {

using bytes = std::vector<uint8_t>;
using memory = std::array<uint8_t, 65536>;

struct placed {
    unsigned address;
    bytes data;
};

// Memory after the set-up of a track whose start-up code calls `start` and,
// when `interrupt` is not 0, `interrupt` after every frame interrupt.
memory picture(unsigned start, unsigned interrupt, const std::vector<placed> &blocks) {
    memory m;
    for (unsigned a = 0; a < 0x10000; a++) m[a] = a < 0x100 ? 0xC9 : a < 0x4000 ? 0xFF : 0x00;
    m[0x0038] = 0xFB;   // EI; the RET after it answers the IM 1 interrupt
    const uint8_t s_lo = start & 0xFF, s_hi = start >> 8, i_lo = interrupt & 0xFF, i_hi = interrupt >> 8;
    bytes code;
    if (interrupt)      // DI; CALL start; IM 1; EI; HALT; CALL interrupt; JR 0x0004
        code = {0xF3, 0xCD, s_lo, s_hi, 0xED, 0x56, 0xFB, 0x76, 0xCD, i_lo, i_hi, 0x18, 0xF7};
    else                // DI; CALL start; IM 2; EI; HALT; JR 0x0004
        code = {0xF3, 0xCD, s_lo, s_hi, 0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA};
    for (size_t i = 0; i < code.size(); i++) m[i] = code[i];
    for (const placed &b : blocks)
        for (size_t i = 0; i < b.data.size(); i++) m[b.address + i] = b.data[i];
    return m;
}

// Reports the first differing addresses, not 64 KiB of bytes.
void expect_memory(const memory &want) {
    int shown = 0, differing = 0;
    for (unsigned a = 0; a < 0x10000; a++) {
        if (cpu_memory[a] == want[a]) continue;
        differing++;
        if (shown++ < 8) {
            char line[64];
            std::snprintf(line, sizeof line, "at 0x%04X: 0x%02X, want 0x%02X", a, cpu_memory[a], want[a]);
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(differing, 0) << "bytes of memory differ";
}

bytes counting(int n, int from) {
    bytes b(n);
    for (int i = 0; i < n; i++) b[i] = uint8_t(from + i);
    return b;
}

ay_track track(uint16_t init, uint16_t interrupt, std::vector<ay_block> blocks) {
    ay_track t;
    t.init = init;
    t.interrupt = interrupt;
    t.blocks = std::move(blocks);
    return t;
}

void load(const bytes &file) {
    static const std::string path = test_temp_dir() + "/tune.ay";
    ay_write_file(path, file);
    tune_free();
    ASSERT_EQ(tune_load(path.c_str()), 1);
}

struct start_case {
    const char *name;
    std::vector<ay_track> tracks;
    void (*damage)(bytes &, const ay_layout &);
    int track_index;
    unsigned start, interrupt;
    std::vector<placed> copied;
};

#define DAMAGE(...) [](bytes &f, const ay_layout &lay) { (void)f; (void)lay; __VA_ARGS__; }

const start_case start_cases[] = {
    {"IM 1 code calling INIT and INTERRUPT", {track(0x8000, 0x8003, {{0x8000, {1, 2, 3, 4}}})}, DAMAGE(), 0,
     0x8000, 0x8003, {{0x8000, {1, 2, 3, 4}}}},
    {"IM 2 code when INTERRUPT is 0", {track(0x8123, 0, {{0x8000, {1, 2}}})}, DAMAGE(), 0, 0x8123, 0,
     {{0x8000, {1, 2}}}},
    {"INIT 0 calls the first block", {track(0, 0x9000, {{0x8000, {5}}, {0x9000, {6}}})}, DAMAGE(), 0, 0x8000,
     0x9000, {{0x8000, {5}}, {0x9000, {6}}}},
    {"INIT 0 and no blocks calls 0x0000", {track(0, 0x4000, {})}, DAMAGE(), 0, 0x0000, 0x4000, {}},
    {"INTERRUPT 0x0001 is not 0", {track(0x8000, 0x0001, {})}, DAMAGE(), 0, 0x8000, 0x0001, {}},
    {"INTERRUPT 0x0100 is not 0", {track(0x8000, 0x0100, {})}, DAMAGE(), 0, 0x8000, 0x0100, {}},
    {"block cut at the end of memory", {track(0x8000, 0, {{0xFFF0, counting(0x40, 0x80)}})}, DAMAGE(), 0,
     0x8000, 0, {{0xFFF0, counting(16, 0x80)}}},
    {"block cut at the end of the file", {track(0x8000, 0, {{0x8000, counting(20, 1)}})},
     DAMAGE(ay_truncate(f, int(f.size()) - 10)), 0, 0x8000, 0, {{0x8000, counting(10, 1)}}},
    {"block of length 0 copies nothing", {track(0x8000, 0, {{0x9000, {1, 2, 3}}, {0xA000, {4, 5}}})},
     DAMAGE(ay_put16(f, lay.tracks[0].blocks + 2, 0)), 0, 0x8000, 0, {{0xA000, {4, 5}}}},
    {"block before the file is skipped", {track(0x8000, 0, {{0x9000, {1, 2, 3}}, {0xA000, {4, 5}}})},
     DAMAGE(ay_point(f, lay.tracks[0].block_offset_ptr[0], -1)), 0, 0x8000, 0, {{0xA000, {4, 5}}}},
    // The offset points back to the file's first byte, far before the entry: a
    // negative offset, and the block's bytes are the magic.
    {"block whose bytes lie before its entry", {track(0x8000, 0, {{0x9000, counting(8, 1)}})},
     DAMAGE(ay_point(f, lay.tracks[0].block_offset_ptr[0], 0)), 0, 0x8000, 0,
     {{0x9000, {'Z', 'X', 'A', 'Y', 'E', 'M', 'U', 'L'}}}},
    {"block after the file is skipped", {track(0x8000, 0, {{0x9000, {1, 2, 3}}, {0xA000, {4, 5}}})},
     DAMAGE(ay_point(f, lay.tracks[0].block_offset_ptr[0], int(f.size()))), 0, 0x8000, 0, {{0xA000, {4, 5}}}},
    {"block at 0x0001 overwrites the start-up code",
     {track(0x8000, 0x8003, {{0x0001, {0xAA, 0xBB, 0xCC}}, {0x0030, counting(0x10, 0x30)}})}, DAMAGE(), 0,
     0x8000, 0x8003, {{0x0001, {0xAA, 0xBB, 0xCC}}, {0x0030, counting(0x10, 0x30)}}},
    {"later blocks overwrite earlier ones", {track(0x8000, 0, {{0x8000, {1, 2, 3, 4}}, {0x8002, {9, 9, 9}}})},
     DAMAGE(), 0, 0x8000, 0, {{0x8000, {1, 2, 9, 9, 9}}}},
    {"the walk ends at the first address 0", {track(0x8000, 0, {{0x8000, {1}}, {0x0000, {7, 7}}, {0x9000, {2}}})},
     DAMAGE(), 0, 0x8000, 0, {{0x8000, {1}}}},
    {"the second track's own records",
     {track(0x8000, 0x8003, {{0x8000, {1}}}), track(0, 0, {{0xC000, {2, 3}}, {0x4000, {4}}})}, DAMAGE(), 1,
     0xC000, 0, {{0xC000, {2, 3}}, {0x4000, {4}}}},
};

#undef DAMAGE

TEST(TrackStart, MemoryBeforeTheFirstInstruction) {
    for (const start_case &c : start_cases) {
        SCOPED_TRACE(c.name);
        ay_tune t;
        t.tracks = c.tracks;
        ay_layout lay;
        bytes file = ay_build(t, &lay);
        c.damage(file, lay);
        load(file);
        cpu_memory[0x0038] = 0x00;   // something the set-up must write over
        track_memory_setup(c.track_index);
        expect_memory(picture(c.start, c.interrupt, c.copied));
    }
    tune_free();
}

// Whatever the first track's code left anywhere in memory is gone when the
// second track starts.
TEST(TrackStart, NothingOfThePreviousTrackSurvives) {
    ay_tune t;
    t.tracks = {track(0x8000, 0x8003, {{0x8000, counting(256, 0)}, {0x0100, {1, 2}}}),
                track(0x9000, 0, {{0x9000, {0xC9}}})};
    load(ay_build(t));
    track_memory_setup(0);
    for (unsigned a = 0; a < 0x10000; a += 3) cpu_memory[a] = uint8_t(a * 13 + 1);   // the track's own writes
    track_memory_setup(1);
    expect_memory(picture(0x9000, 0, {{0x9000, {0xC9}}}));
    tune_free();
}

} // namespace
