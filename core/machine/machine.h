// The two machines' clocks as the player counts them: the Z80's T-states in one
// frame of 1/50 s (the frame interrupt's period) and the frame rate itself. The
// Spectrum 128's Z80 runs at 3.5469 MHz, the CPC's at 4 MHz, so a frame is
// 70938 or 80000 T-states. Every module that counts frames or T-states per frame
// takes them from here.
#pragma once
#include <cstdint>

constexpr uint64_t spectrum_frame_tstates = 70938;
constexpr uint64_t cpc_frame_tstates = 80000;
constexpr int frames_per_second = 50;

static_assert(spectrum_frame_tstates == 3546900 / frames_per_second);
static_assert(cpc_frame_tstates == 4000000 / frames_per_second);
