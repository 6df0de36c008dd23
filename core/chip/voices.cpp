// The voices' meters: what each of the four voices is doing, read from the AY
// chip's registers, its envelope level and the beeper's count of edges after
// each frame, and the note that a tone period gives on the chip's clock.
#include "voices.h"

#include <cmath>
#include <cstdio>

#include "psg.h"

const char *const voice_names[voice_count] = {"A", "B", "C", "beeper"};

void voices_read(voice_meter out[voice_count]) {
    // Stopped, the output closed: every voice at rest, without a note.
    if (!sound_active) {
        for (int v = 0; v < voice_count; v++) {
            out[v] = voice_meter{};
            out[v].muted = sound_muted_voices & (1u << v);
        }
        return;
    }
    const int mixer = psg_registers[7];
    for (int k = 0; k < 3; k++) {
        voice_meter &m = out[k];
        const int volume = psg_registers[8 + k];
        m.envelope_on = volume & 0x10;
        m.level = m.envelope_on ? int(psg_chip.envelope_level) : volume & 0x0F;
        const int period = psg_registers[2 * k] | (psg_registers[2 * k + 1] & 0x0F) << 8;
        m.period = period ? period : 1;
        m.tone_on = !(mixer & (1 << k));
        m.noise_on = !(mixer & (8 << k));
        m.edges = 0;
        m.muted = sound_muted_voices & (1u << k);
    }
    voice_meter &b = out[3];
    b = {};
    b.edges = sound_beeper_edges;
    b.level = b.edges < 15 ? b.edges : 15;
    b.muted = sound_muted_voices & voice_beeper;
}

// 12 log2(f / 440) semitones from A4; the cents rounded to the nearest.
voice_note voices_note_of(uint32_t clock_hz, int period) {
    const double hz = double(clock_hz) / (16.0 * (period > 0 ? period : 1));
    const double semitones = 69 + 12 * std::log2(hz / 440);
    const int midi = int(std::lround(semitones));
    return {midi, int(std::lround((semitones - midi) * 100))};
}

void voices_note_name(voice_note note, char *out, size_t size) {
    static const char *const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int pitch = ((note.midi % 12) + 12) % 12;
    const int octave = (note.midi - pitch) / 12 - 1;
    if (note.cents > 10 || note.cents < -10)
        std::snprintf(out, size, "%s%d %+d", names[pitch], octave, note.cents);
    else
        std::snprintf(out, size, "%s%d", names[pitch], octave);
}
