// The machine's I/O ports: the Spectrum 128's AY ports (0xFFFD, 0xBFFD) and beeper
// (0xFE), or the Amstrad CPC's AY behind the PPI (0xF4xx, 0xF6xx). The first OUT
// that only one machine would make decides which machine a track drives.
#pragma once
#include <cstdint>

#include "sound.h"

enum { MACHINE_UNDECIDED = 0, MACHINE_SPECTRUM = -1, MACHINE_CPC = 1 };

extern int machine_kind;
extern int port_ay_register;  // AY register selected last, 0..15
extern int port_ppi_a;        // last byte written to the CPC's PPI port A

// Restores the start state of all three, port_ppi_a included (the controller
// resets only machine_kind and port_ay_register between tracks).
void port_reset();
// OUT of value to port (high, low) at T-state stamp of the frame, which goes to
// the chip's and the beeper's logs. Returns the T-states it takes off the
// clock: the CPC's frame length at the switch to the CPC when the clock is
// already past it, else 0.
uint64_t port_out(int high, int low, int value, uint64_t stamp);
int port_in(int high, int low);

// Whether an OUT of value to a port whose low byte is low would change
// nothing: a write to the Spectrum's beeper, the machine decided, with the
// level the beeper already has, for which port_out returns 0 at once. Most
// writes of a beeper engine repeat the level, and the Z80 leaves them out of
// the call, which would cost it its registers on the host.
// The level is -beeper_high for bit 4 set, +beeper_high for it clear: the
// same as beeper_level, which is one of them or 0, when beeper_level has the
// sign of the level, that is when beeper_level, inverted for bit 4 set (one
// less than its negation), is above 0.
inline bool port_out_changes_nothing(int low, int value) {
    static_assert(beeper_high > 1);
    return low == 0xFE && machine_kind == MACHINE_SPECTRUM && (beeper_level ^ -((value >> 4) & 1)) > 0;
}

// An OUT that needs no call: a write to the Spectrum's beeper, the machine
// decided, that repeats the level (port_out_changes_nothing), or that changes
// it while its batch has room, which notes the edge at stamp and the new level
// here, as port_out would. False for every other write, which then goes to
// port_out. A beeper engine makes an edge every other OUT, and the call would
// cost the Z80's loop its registers on the host each time.
inline bool port_out_in_line(int low, int value, uint64_t stamp) {
    if (port_out_changes_nothing(low, value)) return true;
    if (low != 0xFE || machine_kind != MACHINE_SPECTRUM || beeper_batch_count >= beeper_batch_room) return false;
    beeper_batch[beeper_batch_count++] = stamp;
    beeper_level = (value & 0x10) ? -beeper_high : beeper_high;
    return true;
}
