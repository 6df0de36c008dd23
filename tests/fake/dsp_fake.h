// A stand-in for the audio output, for test programs that look at the frames the
// renderer hands over. Its definitions (dsp_fake.cpp) are linked into such a
// program ahead of the core, so that they take the place of the core's audio
// output: dsp_open grants what fake_dsp_next says, every dsp_write is kept whole
// in fake_dsp_frames, and no write ever fails.
#pragma once
#include <cstdint>
#include <vector>

// What the next dsp_open grants: 0 rate keeps the rate asked for; a stereo
// value of -1 keeps the channel count asked for.
struct fake_dsp_grant {
    int ok = 1;
    int rate = 0;
    int stereo = -1;
};
extern fake_dsp_grant fake_dsp_next;
extern int fake_dsp_open_now;                             // 1 between an open and a close
extern std::vector<std::vector<int16_t>> fake_dsp_frames;  // one entry per dsp_write

// A freshly started chip on a mono output granted the given rate, as at a
// Spectrum track start: the reset's 15 zero writes wait in the log. Fails the
// calling test when the output does not open.
void fake_dsp_open_mono_chip(int rate);
