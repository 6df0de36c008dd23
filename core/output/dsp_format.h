// The samples every sink of the audio output takes (the sound device, raw
// standard output, sound files): each frame's signed 16-bit values in native
// byte order, interleaved left and right in stereo, as the frame renderer
// makes them. An 8-bit output (a device that refuses 16-bit samples, -e on
// standard output, an 8-bit sound file) stores each value as one byte by the
// rule below, the same for all of them.
#pragma once
#include <cstdint>

// The unsigned byte of the 8-bit formats: the high byte of the signed value, the
// division truncating towards zero, moved up by 128.
constexpr uint8_t dsp_to_unsigned_8(int16_t s) { return uint8_t(s / 256 + 128); }

static_assert(dsp_to_unsigned_8(32767) == 255 && dsp_to_unsigned_8(0) == 128 && dsp_to_unsigned_8(-1) == 128 &&
              dsp_to_unsigned_8(-256) == 127 && dsp_to_unsigned_8(-32768) == 0);
