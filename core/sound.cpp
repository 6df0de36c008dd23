// Placeholder until frame rendering lands: the output never opens.
#include "sound.h"

int sample_rate = 44100;
int frame_samples = 882;
int sound_active = 0;
int ay_stereo = 1;
int beeper_level = 0;
int fade_active = 0;
int fade_remaining = 0;

int sound_open() { return 0; }
void sound_close() { sound_active = 0; }
void beeper_set_level(int) {}
int sound_render_frame(int) { return 0; }
void sound_start_fade(int) {}
