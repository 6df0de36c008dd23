// A beeper engine run by the player's loop (cpu_run_track), which takes the
// beeper's writes in line, against the same engine run by the test entry
// (cpu_run_state), which calls port_out for every OUT: the real Z80 and the
// real ports, with the beeper's batch, the AY chip and the frame tick replaced
// by recorders here, so that the link takes the processor and the ports from
// the core and nothing else. Both runs must note the same edges at the same
// T-states, in the same batches, and reach each frame's end at the same clock.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"
#include "player.h"
#include "ports.h"
#include "psg.h"
#include "sound.h"

volatile sig_atomic_t playing = 1;
int paused = 0;

namespace {

std::vector<std::string> events;
int frames_left = 0;
int batches_full = 0;

// The batch as the renderer empties it: its edges, then the clock.
void empty_batch(const char *why) {
    std::string line = why;
    for (int i = 0; i < beeper_batch_count; i++) (line += ' ') += std::to_string(beeper_batch[i]);
    (line += " level ") += std::to_string(beeper_level);
    (line += " at ") += std::to_string(tstates);
    events.push_back(line);
    beeper_batch_count = 0;
}

} // namespace

void psg_log_write(int reg, int value, uint64_t stamp) {
    std::string line = "ay";
    for (uint64_t x : {uint64_t(reg), uint64_t(value), stamp}) (line += ' ') += std::to_string(x);
    events.push_back(line);
}
void psg_reset_cpc() { events.push_back("cpc"); }

int beeper_level = 0;
uint64_t beeper_batch[beeper_batch_size];
int beeper_batch_count = 0;
int beeper_batch_room = 0;
// As the renderer's: the batch written, then the edge at tstates starts the next.
void beeper_batch_full(int level) {
    batches_full++;
    empty_batch("full");
    beeper_batch[beeper_batch_count++] = tstates;
    beeper_level = level;
}

int player_frame_tick() {
    empty_batch("frame");
    return --frames_left > 0;
}

namespace {

// Two voices in A and A', each flipping bit 4 when its count (E from 5, D from
// 3) runs out, each written once a pass: by OUT (0FEh),A and by OUT (C),A with
// C = 0FEh and B rising a pass, so that both kinds of OUT and many high bytes
// of the port meet the beeper.
const uint8_t engine[] = {
    0xF3,              // 0000 di
    0x3E, 0x00,        // 0001 ld a,0
    0x08,              // 0003 ex af,af'
    0x3E, 0x10,        // 0004 ld a,10h
    0x11, 0x05, 0x03,  // 0006 ld de,0305h
    0x01, 0xFE, 0x00,  // 0009 ld bc,00FEh
    0x08,              // 000C pass: ex af,af'
    0x1D,              // 000D dec e
    0xD3, 0xFE,        // 000E out (0FEh),a
    0x20, 0x04,        // 0010 jr nz,0016h
    0x1E, 0x05,        // 0012 ld e,5
    0xEE, 0x10,        // 0014 xor 10h
    0x08,              // 0016 ex af,af'
    0x15,              // 0017 dec d
    0xED, 0x79,        // 0018 out (c),a
    0x20, 0x04,        // 001A jr nz,0020h
    0x16, 0x03,        // 001C ld d,3
    0xEE, 0x10,        // 001E xor 10h
    0x04,              // 0020 inc b
    0x18, 0xE9,        // 0021 jr 000Ch
};

struct run_log {
    std::vector<std::string> events;
    int batches_full;
};

// The engine for `frames` frames with a batch of `room` edges, by the
// player's loop or by the test entry.
run_log run_engine(bool player_loop, int room, int frames) {
    cpu_reset();
    port_reset();
    for (size_t k = 0; k < sizeof engine; k++) cpu_memory[k] = engine[k];
    events.clear();
    batches_full = 0;
    beeper_level = 0;
    beeper_batch_count = 0;
    beeper_batch_room = room;
    frames_left = frames;
    const uint8_t song_data[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    const uint8_t points[2] = {0xF0, 0x00};
    if (player_loop) {
        cpu_run_track(song_data, points);
    } else {
        // The start cpu_run_track makes: every pair at 1234h, SP from the
        // points, PC and the rest 0.
        cpu_state s{};
        s.a = s.b = s.d = s.h = s.a_ = s.b_ = s.d_ = s.h_ = 0x12;
        s.f = s.c = s.e = s.l = s.f_ = s.c_ = s.e_ = s.l_ = 0x34;
        s.ix = s.iy = 0x1234;
        s.sp = 0xF000;
        tstates = 0;
        cpu_run_state(s, UINT64_MAX, -1);
    }
    return {events, batches_full};
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &line : lines) s += line + "\n";
    return s;
}

// With room for a frame's edges and with room for only a few, so that the
// batch fills inside frames and its last edge goes through the call.
TEST(BeeperLoop, ThePlayersLoopNotesTheEdgesTheCallsNote) {
    for (int room : {beeper_batch_size, 7}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        const run_log by_call = run_engine(false, room, 12);
        const run_log in_line = run_engine(true, room, 12);
        EXPECT_EQ(joined(in_line.events), joined(by_call.events));
        EXPECT_EQ(in_line.batches_full, by_call.batches_full);
        // Every frame ends once, and every batch holds edges: a pass of 79
        // T-states (9 more for each voice that flips) flips a voice every 3
        // or 5 passes, and the two voices differ in most passes.
        ASSERT_EQ(by_call.events.size(), size_t(12 + by_call.batches_full));
        for (const std::string &line : by_call.events) EXPECT_TRUE(std::isdigit(line[line.find(' ') + 1])) << line;
        EXPECT_EQ(by_call.batches_full > 0, room < beeper_batch_size);
    }
}

} // namespace
