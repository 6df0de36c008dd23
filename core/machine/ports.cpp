// The machine's ports. The Spectrum 128 decodes its AY at 0xFFFD (register select)
// and 0xBFFD (data) by the top two address bits with A1 low, the beeper at any
// port with low byte 0xFE (bit 4 of the value). The CPC reaches its AY through
// the PPI: port A (0xF4xx) holds the byte, port C (0xF6xx) bits 7-6 strobe it as
// register select (11) or data write (10). The first OUT only one machine would
// make decides the machine; the other machine's ports are ignored from then on.
#include "ports.h"

#include "cpu.h"
#include "machine.h"
#include "psg.h"
#include "sound.h"

int machine_kind = MACHINE_UNDECIDED;
int port_ay_register = 0;
int port_ppi_a = 0;

void port_reset() {
    machine_kind = MACHINE_UNDECIDED;
    port_ay_register = 0;
    port_ppi_a = 0;
}

namespace {

// Every port but the Spectrum's beeper.
[[gnu::noinline]] uint64_t port_out_chip(int high, int low, int value, uint64_t stamp) {
    if (machine_kind != MACHINE_CPC) {
        if (low == 0xFD) {
            if (high == 0xFF) {
                machine_kind = MACHINE_SPECTRUM;
                port_ay_register = value & 0x0F;
            } else if (high == 0xBF) {
                machine_kind = MACHINE_SPECTRUM;
                psg_log_write(port_ay_register, value, stamp);
            } else if ((high & 0xC0) == 0x80) {
                psg_log_write(port_ay_register, value, stamp);
            } else if ((high & 0xC0) == 0xC0) {
                port_ay_register = value & 0x0F;
            }
        }
    }
    if (machine_kind == MACHINE_SPECTRUM) return 0;

    if (high == 0xF4) {
        port_ppi_a = value;
        if (machine_kind == MACHINE_UNDECIDED) {
            machine_kind = MACHINE_CPC;
            psg_reset_cpc();
            frame_tstates = cpc_frame_tstates;
            if (stamp > cpc_frame_tstates) return cpc_frame_tstates;
        }
    } else if (high == 0xF6) {
        switch (value & 0xC0) {
        case 0xC0: port_ay_register = port_ppi_a & 0x0F; break;
        case 0x80: psg_log_write(port_ay_register, port_ppi_a, stamp); break;
        default: break;
        }
    }
    return 0;
}

} // namespace

uint64_t port_out(int high, int low, int value, uint64_t stamp) {
    // The beeper on a path of its own: an engine writes it thousands of times
    // a frame.
    if (low == 0xFE && machine_kind != MACHINE_CPC) {
        machine_kind = MACHINE_SPECTRUM;
        beeper_set_level_at(value & 0x10, stamp);
        return 0;
    }
    return port_out_chip(high, low, value, stamp);
}

int port_in(int, int) { return 0xFF; }
