// The four voices as the meters show them: each AY channel's level, tone
// period, note and switches, and the beeper's edges, read from the chip's
// state once per frame by the front-ends (no work per sample).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound.h"

struct voice_meter {
    int level;      // 0..15: the channel's volume, or the envelope's level when it drives it;
                    // the beeper: its edges over the last frame, up to 15
    int period;     // the tone period, 1..4095 (a period of 0 sounds as 1); 0 for the
                    // beeper and while the output is closed (stopped): no note
    bool tone_on, noise_on, envelope_on;
    int edges;      // the beeper's edges over the last frame
    bool muted;
};

// Reads the chip's registers and envelope and the beeper's last frame; while
// the output is closed, every voice at rest (only the mute marks).
void voices_read(voice_meter out[voice_count]);

// A tone period's note on a chip clock: the frequency clock / (16 period) as
// the nearest equal-tempered note (MIDI numbering, A4 = 69 at 440 Hz) and how
// many cents the frequency lies off it (-50..+50).
struct voice_note {
    int midi;
    int cents;
};
voice_note voices_note_of(uint32_t clock_hz, int period);

// "C#4", or with the cents when they are more than 10 off, "A4 -28"; at most
// 8 characters ("C#-1 +49"); out holds at least 9 bytes.
void voices_note_name(voice_note note, char *out, size_t size);

// Names of the voices as the meters show them: "A", "B", "C", "beeper".
extern const char *const voice_names[voice_count];
