// The recording audio output (see dsp_fake.h): the core's dsp_* operations
// answered from fake_dsp_next, every frame kept.
#include "dsp_fake.h"

#include <gtest/gtest.h>

#include "cpu.h"
#include "dsp.h"
#include "machine.h"
#include "options.h"
#include "psg.h"
#include "sound.h"

// Lets a test choose what an open grants and read back what was written. The grant must be set
// before the open; it and the kept frames outlast a close, until a test changes them.
fake_dsp_grant fake_dsp_next;
int fake_dsp_open_now = 0;
std::vector<std::vector<int16_t>> fake_dsp_frames;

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
    // Copies the samples, so the caller may reuse its buffer.
    fake_dsp_frames.emplace_back(data, data + count);
    return 1;
}

// Nothing here renders into files of the voices.
int dsp_write_voice(int, const int16_t *, int) { return 1; }
int dsp_flush() { return 1; }
bool dsp_write_failed() { return false; }
void dsp_hold() {}
// Its frames are kept as soon as they are written: room for one always.
int dsp_wait_room(int) { return 1; }

void fake_dsp_open_mono_chip(int rate) {
    sound_reset();
    psg_reset();
    stereo = 0;
    // Drops a refusal or channel count left by an earlier test.
    fake_dsp_next = {};
    fake_dsp_next.rate = rate;
    frame_tstates = spectrum_frame_tstates;
    ASSERT_EQ(sound_open(), 1);
    psg_reset_spectrum();
}
