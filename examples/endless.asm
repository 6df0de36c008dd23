; endless.asm - fixture endless.ay: one track, A4 (439.8 Hz) on channel A at
; full volume from frame 1 on, for ever. INIT 0x8000, INTERRUPT 0x8003. Only
; the stop-after time (and its fade) or the user ends it. See steady_tone.inc.

        ORG 0x8000
        INCLUDE "steady_tone.inc"
