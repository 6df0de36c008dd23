// A stand-in for the audio output, for test programs that look at the frames the
// renderer hands over. Include it in exactly one file of a test program: its
// definitions take the place of the core's audio output at link time.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu.h"
#include "dsp.h"
#include "options.h"
#include "psg.h"
#include "sound.h"

// What the next dsp_open grants: 0 rate keeps the rate asked for; a stereo
// value of -1 keeps the channel count asked for.
struct fake_dsp_grant {
    int ok = 1;
    int rate = 0;
    int stereo = -1;
};
inline fake_dsp_grant fake_dsp_next;
inline int fake_dsp_open_now = 0;
inline std::vector<std::vector<int16_t>> fake_dsp_frames;  // one entry per dsp_write

int dsp_fd = -1;

int dsp_open(int *rate, int *is_stereo) {
    if (!fake_dsp_next.ok) return 0;
    if (fake_dsp_next.rate) *rate = fake_dsp_next.rate;
    if (fake_dsp_next.stereo >= 0) *is_stereo = fake_dsp_next.stereo;
    fake_dsp_open_now = 1;
    return 1;
}

void dsp_close() { fake_dsp_open_now = 0; }

int dsp_write(const int16_t *data, int count) {
    fake_dsp_frames.emplace_back(data, data + count);
    return 1;
}
bool dsp_write_failed() { return false; }

// A freshly started chip on a mono output granted the given rate, as at a
// Spectrum track start: the reset's 15 zero writes wait in the log.
inline void fake_dsp_open_mono_chip(int rate) {
    sound_reset();
    psg_reset();
    stereo = 0;
    fake_dsp_next = {};
    fake_dsp_next.rate = rate;
    frame_tstates = 70938;
    ASSERT_EQ(sound_open(), 1);
    psg_reset_spectrum();
}
